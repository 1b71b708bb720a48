// Images and levels for the core tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "blur_levels.h"
#include "phases.h"

namespace tovrel {

inline cv::Mat RandomImage(int rows, int cols, int type, int seed) {
  cv::RNG rng(static_cast<uint64_t>(seed));
  cv::Mat image(rows, cols, type);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Level k of `simg`, built by the schedule from level 0 up.
inline cv::Mat Level(const cv::Mat& simg, int k) {
  LevelSchedule schedule;
  while (schedule.Level() < k) schedule.Advance();
  cv::Mat level;
  BuildLevel(simg, schedule, level);
  return level;
}

// A cost volume holding `costs`, pixel by pixel, level by level.
inline CostVolume MakeCosts(int rows, int cols, int levelCount, const std::vector<int32_t>& costs) {
  CostVolume volume(rows, cols, levelCount);
  std::copy(costs.begin(), costs.end(), volume.Pixel(0, 0));
  return volume;
}

}  // namespace tovrel
