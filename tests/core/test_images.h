// Images and levels for the core tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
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

// The first sixteen levels: each Gaussian sigma (a running single-precision sum of 0.33333334,
// so level 9 has 2.99999976) and the aperture 5 * sigma rounded half up, made odd, at least 3.
struct LevelEntry {
  float sigma;
  int ksize;
};
constexpr LevelEntry kLevelTable[16] = {
    {0.0f, 3},         {0.333333343f, 3}, {0.666666687f, 3}, {1.0f, 5},
    {1.33333337f, 7},  {1.66666675f, 9},  {2.0f, 11},        {2.33333325f, 13},
    {2.66666651f, 13}, {2.99999976f, 15}, {3.33333302f, 17}, {3.66666627f, 19},
    {3.99999952f, 21}, {4.33333302f, 23}, {4.66666651f, 23}, {5.0f, 25}};

// Level k of `simg` (k below 16) from the table, blurred here without the library's schedule:
// level 0 is `simg` itself, every other level one blur of `simg`.
inline cv::Mat Level(const cv::Mat& simg, int k) {
  if (k == 0) return simg.clone();
  const LevelEntry& entry = kLevelTable[k];
  cv::Mat level;
  cv::GaussianBlur(simg, level, cv::Size(entry.ksize, entry.ksize),
                   static_cast<double>(entry.sigma), 0.0, cv::BORDER_REFLECT_101);
  return level;
}

// A cost volume holding `costs`, pixel by pixel, level by level.
inline CostVolume MakeCosts(int rows, int cols, int levelCount, const std::vector<int32_t>& costs) {
  CostVolume volume(rows, cols, levelCount);
  std::copy(costs.begin(), costs.end(), volume.Pixel(0, 0));
  return volume;
}

}  // namespace tovrel
