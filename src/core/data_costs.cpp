#include <cstdlib>
#include <limits>
#include <new>

#include "blur_levels.h"
#include "phases.h"

namespace tovrel {
namespace {

size_t CostCount(const cv::Mat& simg, int levelCount) {
  const auto pixels = static_cast<size_t>(simg.rows) * static_cast<size_t>(simg.cols);
  const size_t largest = std::numeric_limits<size_t>::max() / sizeof(int32_t);
  if (pixels != 0 && static_cast<size_t>(levelCount) > largest / pixels) {
    throw std::bad_array_new_length();
  }
  return pixels * static_cast<size_t>(levelCount);
}

template <int Channels>
void FillLevelCosts(const cv::Mat& iimg, const cv::Mat& level, int levelCount, int k,
                    int32_t* dataCost) {
  const auto stride = static_cast<size_t>(levelCount);
  for (int y = 0; y < level.rows; ++y) {
    const uchar* original = iimg.ptr<uchar>(y);
    const uchar* blurred = level.ptr<uchar>(y);
    int32_t* cost = dataCost + static_cast<size_t>(y) * static_cast<size_t>(level.cols) * stride +
                    static_cast<size_t>(k);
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

LargeArray<int32_t> BuildDataCosts(const cv::Mat& iimg, const cv::Mat& simg, int levelCount,
                                   cv::Mat& level) {
  LargeArray<int32_t> dataCost = MakeLargeArray<int32_t>(CostCount(simg, levelCount));
  for (LevelSchedule schedule; schedule.level() < levelCount; schedule.Advance()) {
    BuildLevel(simg, schedule, level);
    if (level.channels() == 1) {
      FillLevelCosts<1>(iimg, level, levelCount, schedule.level(), dataCost.get());
    } else {
      FillLevelCosts<3>(iimg, level, levelCount, schedule.level(), dataCost.get());
    }
  }
  return dataCost;
}

}  // namespace tovrel
