// Images and levels for the core tests.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "blur_levels.h"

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
  while (schedule.level() < k) schedule.Advance();
  cv::Mat level;
  BuildLevel(simg, schedule, level);
  return level;
}

}  // namespace tovrel
