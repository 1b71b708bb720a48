/*
 * Builds the table of costs for giving each pixel each blur level: the absolute difference between
 * the original and the blurred image, summed over channels. Levels are blurred one at a time into
 * a reused image, and each pass fills one slot per pixel, so the table is complete only after the
 * last level.
 */
#include <cstdlib>
#include <limits>
#include <new>

#include "blur_levels.h"
#include "phases.h"

namespace tovrel {
namespace {

template <int Channels>
void FillLevelCosts(const cv::Mat& iimg, const cv::Mat& level, int k, CostVolume& dataCost) {
  const auto stride = static_cast<size_t>(dataCost.LevelCount());
  for (int y = 0; y < level.rows; ++y) {
    const uchar* original = iimg.ptr<uchar>(y);
    const uchar* blurred = level.ptr<uchar>(y);
    // A pixel's costs lie side by side, so one level is written in strides: with 4 levels, k = 2
    // fills slots 2, 6, 10 and so on.
    int32_t* cost = dataCost.Pixel(y, 0) + k;
    for (int x = 0; x < level.cols; ++x) {
      int sum = 0;
      for (int c = 0; c < Channels; ++c) {
        sum += std::abs(static_cast<int>(original[c]) - static_cast<int>(blurred[c]));
      }
      *cost = sum;
      cost += stride;
      original += Channels;
      blurred += Channels;
    }
  }
}

}  // namespace

CostVolume::CostVolume(int rows, int cols, int levelCount)
    : rows_(rows), cols_(cols), levelCount_(levelCount) {
  const auto pixels = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const size_t largest = std::numeric_limits<size_t>::max() / sizeof(int32_t);
  // Dividing keeps the test itself from overflowing, and the zero check guards that division.
  if (pixels != 0 && static_cast<size_t>(levelCount) > largest / pixels) {
    throw std::bad_array_new_length();
  }
  // The array starts uninitialised; BuildDataCosts must write every level before any cost is read.
  costs_ = MakeLargeArray<int32_t>(pixels * static_cast<size_t>(levelCount));
}

CostVolume BuildDataCosts(const cv::Mat& iimg, const cv::Mat& simg, int levelCount) {
  CostVolume dataCost(simg.rows, simg.cols, levelCount);
  cv::Mat level;
  for (LevelSchedule schedule; schedule.Level() < levelCount; schedule.Advance()) {
    BuildLevel(simg, schedule, level);
    if (level.channels() == 1) {
      FillLevelCosts<1>(iimg, level, schedule.Level(), dataCost);
    } else {
      // Anything but one channel is read as three, so callers must have ruled out other counts and
      // mismatched pairs.
      FillLevelCosts<3>(iimg, level, schedule.Level(), dataCost);
    }
  }
  return dataCost;
}

}  // namespace tovrel
