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

cv::Mat LabelLevels(const int32_t* dataCost, const int32_t* smoothCost, int levelCount, int rows,
                    int cols, cv::Mat& labelImage, LabelStats* stats) {
  labelImage = cv::Mat::zeros(rows, cols, CV_8U);
  cv::Mat levels = levelCount <= 256 ? labelImage : cv::Mat(rows, cols, CV_32S);

  GCoptimizationGridGraph optimizer(cols, rows, levelCount);
  optimizer.SetDataCosts(dataCost);
  optimizer.SetSmoothCosts(smoothCost);
  optimizer.Swap(2);
  if (stats != nullptr) *stats = {optimizer.CyclesRun(), optimizer.MovesSolved()};
  const bool wideLevels = levels.data != labelImage.data;
  for (int y = 0; y < rows; ++y) {
    uchar* labelRow = labelImage.ptr<uchar>(y);
    const GCoptimization::SiteID rowStart = y * cols;
    for (int x = 0; x < cols; ++x) {
      const int level = optimizer.Label(rowStart + x);
      labelRow[x] = static_cast<uchar>(level & 0xFF);
      if (wideLevels) levels.at<int32_t>(y, x) = level;
    }
  }
  return levels;
}

}  // namespace tovrel
