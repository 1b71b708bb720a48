/*
 * Fixes how many levels a sigma gives, how a schedule steps through them, and which image belongs
 * to each. LevelSchedule holds the state: level, sigma and kernel size move together on Advance,
 * and BuildLevel uses the current step, so the schedule must be advanced before the next level is
 * built.
 */
#include "blur_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "test_images.h"

namespace tovrel {
namespace {

TEST(LevelCount, FollowsTheSinglePrecisionThird) {
  // Odd multiples of 0.5 give one level fewer than trunc(3 * sigma + 0.5) + 1 would.
  const struct {
    float sigma;
    int levels;
  } cases[] = {{0.0f, 1},  {0.1f, 1},   {0.16f, 1}, {0.17f, 2}, {0.5f, 2},        {1.0f, 4},
               {1.5f, 5},  {2.0f, 7},   {2.5f, 8},  {3.0f, 10}, {3.5f, 11},       {4.0f, 13},
               {5.0f, 16}, {10.0f, 31}, {-0.5f, 1}, {-0.4f, 1}, {0.16666666f, 1}, {0.16666667f, 2}};
  // The last two sigmas lie on either side of one sixth, where the count goes from 1 to 2.
  for (const auto& c : cases) EXPECT_EQ(LevelCount(c.sigma), c.levels) << "sigma " << c.sigma;
}

TEST(LevelCount, RefusesValuesWithoutLevels) {
  const float inf = std::numeric_limits<float>::infinity();
  // 1e9 is finite but would need about three billion levels, more than an int holds; 1e6 still
  // gives 3000001.
  for (float sigma :
       {-0.6f, -1.0f, -inf, inf, std::numeric_limits<float>::quiet_NaN(), 1e9f, 3e38f}) {
    EXPECT_THROW(LevelCount(sigma), std::invalid_argument) << "sigma " << sigma;
  }
  EXPECT_NO_THROW(LevelCount(1e6f));
}

TEST(LevelSchedule, RunningSumAndKernelSizes) {
  LevelSchedule schedule;
  for (int k = 0; k < 16; ++k, schedule.Advance()) {
    EXPECT_EQ(schedule.Level(), k);
    // Exact equality is meant: a running sum in single precision gathers rounding that computing
    // each sigma afresh could miss.
    EXPECT_EQ(schedule.Sigma(), kLevelTable[k].sigma) << "level " << k;  // bit for bit
    EXPECT_EQ(schedule.KernelSize(), kLevelTable[k].ksize) << "level " << k;
  }
}

TEST(BuildLevel, CopiesLevelZeroAndBlursOthersFromTheSource) {
  cv::Mat simg(9, 11, CV_8UC3);
  cv::randu(simg, 0, 256);
  cv::Mat level;
  LevelSchedule schedule;
  BuildLevel(simg, schedule, level);
  EXPECT_EQ(cv::norm(level, simg, cv::NORM_INF), 0.0);
  // The copy needs its own pixels, or writing to the level would change the source.
  EXPECT_NE(level.data, simg.data);

  schedule.Advance();
  schedule.Advance();  // level 2: sigma 0.666666687, aperture 3, straight from simg
  BuildLevel(simg, schedule, level);
  cv::Mat expected;
  cv::GaussianBlur(simg, expected, cv::Size(3, 3), 0.666666687, 0.0, cv::BORDER_REFLECT_101);
  EXPECT_EQ(cv::norm(level, expected, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace tovrel
