#include "phases.h"
#include "swap_optimizer.h"

namespace tovrel {

std::unique_ptr<int32_t[]> BuildSmoothCosts(int levelCount, int wtreg) {
  const auto n = static_cast<size_t>(levelCount);
  std::unique_ptr<int32_t[]> smoothCost(new int32_t[n * n]);
  constexpr int64_t kSaturation = int64_t{GCO_MAX_ENERGYTERM} + 1;
  for (int a = 0; a < levelCount; ++a) {
    for (int b = 0; b < levelCount; ++b) {
      const int64_t difference = a - b;
      int64_t entry = difference * difference * wtreg;
      if (entry > kSaturation) entry = kSaturation;
      if (entry < -kSaturation) entry = -kSaturation;
      smoothCost[static_cast<size_t>(a) * n + static_cast<size_t>(b)] = static_cast<int32_t>(entry);
    }
  }
  return smoothCost;
}

Labelling LabelLevels(const CostVolume& dataCost, const int32_t* smoothCost) {
  const int rows = dataCost.Rows();
  const int cols = dataCost.Cols();
  GCoptimizationGridGraph optimizer(cols, rows, dataCost.LevelCount());
  optimizer.SetDataCosts(dataCost.Data());
  optimizer.SetSmoothCosts(smoothCost);
  optimizer.Swap(2);

  Labelling labelling;
  labelling.cycles = optimizer.CyclesRun();
  labelling.moves = optimizer.MovesSolved();
  const bool byteLevels = dataCost.LevelCount() <= 256;
  labelling.levels.create(rows, cols, byteLevels ? CV_8U : CV_32S);
  for (int y = 0; y < rows; ++y) {
    const GCoptimization::SiteID rowStart = y * cols;
    for (int x = 0; x < cols; ++x) {
      const int level = optimizer.Label(rowStart + x);
      if (byteLevels) {
        labelling.levels.at<uchar>(y, x) = static_cast<uchar>(level);
      } else {
        labelling.levels.at<int32_t>(y, x) = level;
      }
    }
  }
  return labelling;
}

}  // namespace tovrel
