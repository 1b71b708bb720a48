/*
 * Decides whether a level count and smoothness weight can be labelled, words the refusal if not,
 * and otherwise runs the swap optimizer to give each pixel a level. The check, the messages and
 * the cost table share one quadratic smoothness term and one limit, so they agree on what is too
 * large. LabelLevels does not repeat the check.
 */
#include <tovrel/tovrel.h>

#include <limits>
#include <sstream>
#include <string>

#include "phases.h"
#include "swap_optimizer.h"

namespace tovrel {

namespace {

// wtreg * difference^2, saturated to the int64 range (the square alone always fits).
int64_t SmoothTerm(int64_t difference, int64_t wtreg) {
  const int64_t square = difference * difference;
  if (wtreg == 0 || square == 0) return 0;
  // Dividing first tells whether the product would overflow without forming it.
  const int64_t bound = std::numeric_limits<int64_t>::max() / square;
  if (wtreg > bound) return std::numeric_limits<int64_t>::max();
  if (wtreg < -bound) return std::numeric_limits<int64_t>::min();
  return square * wtreg;
}

}  // namespace

const int64_t kSmoothTermLimit = GCO_MAX_ENERGYTERM;

// The costliest pair is the first and last level, levelCount - 1 apart; a single level has no
// differing pair, hence 0. A negative weight gives a negative result.
int64_t LargestSmoothTerm(int levelCount, int64_t wtreg) {
  return levelCount > 1 ? SmoothTerm(int64_t{levelCount} - 1, wtreg) : 0;
}

// Needs at least 2 levels, since one level makes the divisor 0. The division rounds down, so the
// result is the last weight that passes: with 4 levels it is the limit divided by 9.
int LargestWtreg(int levelCount) {
  const int64_t span = int64_t{levelCount} - 1;
  return static_cast<int>(kSmoothTermLimit / (span * span));
}

LabellingFault CheckLabelling(int levelCount, int64_t wtreg, int rows, int cols) {
  if (levelCount < 2) return LabellingFault::kTooFewLevels;
  // A single pixel has no neighbour to differ from, so no smoothness term arises and any weight is
  // accepted. The product is formed in 64 bits to keep large images from overflowing.
  const bool hasNeighbours = int64_t{rows} * cols >= 2;
  if (!hasNeighbours) return LabellingFault::kNone;
  if (LargestSmoothTerm(levelCount, wtreg) > kSmoothTermLimit) {
    return LabellingFault::kSmoothTermTooLarge;
  }
  if (wtreg < 0) return LabellingFault::kNegativeWeight;
  return LabellingFault::kNone;
}

const char* OptimizerMessage(LabellingFault fault) {
  switch (fault) {
    case LabellingFault::kTooFewLevels:
      return kTooFewLabelsMessage;
    case LabellingFault::kSmoothTermTooLarge:
      return kSmoothTooLargeMessage;
    case LabellingFault::kNegativeWeight:
      return kNonSubmodularMessage;
    case LabellingFault::kNone:
      break;
  }
  // No fault means no message, so callers must be ready for a null pointer.
  return nullptr;
}

// LevelCount throws for a sigma it cannot turn into levels, so this expects one that it accepts.
std::string LabellingRefusal(LabellingFault fault, float sigma, int64_t wtreg) {
  std::ostringstream sigmaText;
  sigmaText << sigma;
  const int levelCount = LevelCount(sigma);
  const std::string levels =
      "sigma " + sigmaText.str() + " gives " + std::to_string(levelCount) + " blur level(s)";
  const std::string weight = "wtreg " + std::to_string(wtreg);
  const int64_t largestTerm = LargestSmoothTerm(levelCount, wtreg);
  // A saturated term stands for any larger one.
  const std::string termText =
      (largestTerm == std::numeric_limits<int64_t>::max() ? "more than " : "") +
      std::to_string(largestTerm);
  switch (fault) {
    case LabellingFault::kTooFewLevels:
      // Sigma 1/6 is half a level step; adding 0.5 gives 1, and LevelCount returns 2.
      return levels + "; the labelling needs at least 2, which takes sigma 1/6 or more";
    case LabellingFault::kSmoothTermTooLarge:
      return weight + " is too large: " + levels + ", so the smoothness terms reach " + termText +
             ", above " + std::to_string(kSmoothTermLimit) + "; wtreg may be at most " +
             std::to_string(LargestWtreg(levelCount));
    case LabellingFault::kNegativeWeight:
      return weight + " is negative; the smoothness weight must be 0 or more";
    case LabellingFault::kNone:
      break;
  }
  return {};
}

// Row a, column b holds the cost of neighbours labelled a and b; with wtreg 10, labels 1 and 4
// cost 9 * 10 = 90.
std::unique_ptr<int32_t[]> BuildSmoothCosts(int levelCount, int wtreg) {
  const auto n = static_cast<size_t>(levelCount);
  std::unique_ptr<int32_t[]> smoothCost(new int32_t[n * n]);
  // One past the limit, so a clamped entry still compares as too large after it is narrowed to 32
  // bits.
  const int64_t saturation = kSmoothTermLimit + 1;
  for (int a = 0; a < levelCount; ++a) {
    for (int b = 0; b < levelCount; ++b) {
      int64_t entry = SmoothTerm(a - b, wtreg);
      if (entry > saturation) entry = saturation;
      if (entry < -saturation) entry = -saturation;
      smoothCost[static_cast<size_t>(a) * n + static_cast<size_t>(b)] = static_cast<int32_t>(entry);
    }
  }
  return smoothCost;
}

Labelling LabelLevels(const CostVolume& dataCost, const int32_t* smoothCost,
                      const std::function<void()>& afterMove, int threads) {
  const int rows = dataCost.Rows();
  const int cols = dataCost.Cols();
  // The grid takes its width first; sites run row by row, so in an image 5 wide the pixel at row
  // 2, column 3 is site 13.
  GCoptimizationGridGraph optimizer(cols, rows, dataCost.LevelCount());
  optimizer.SetDataCosts(dataCost.Data());
  optimizer.SetSmoothCosts(smoothCost);
  optimizer.SetThreads(threads);
  optimizer.Swap(2, afterMove);

  Labelling labelling;
  labelling.cycles = optimizer.CyclesRun();
  labelling.moves = optimizer.MovesSolved();
  // 256 levels use labels 0 to 255, the most a byte holds; more levels need the wider type, so
  // readers of the result must allow for both.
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
