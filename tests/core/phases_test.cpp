#include "phases.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "blur_levels.h"
#include "test_images.h"

namespace tovrel {
namespace {

TEST(DataCosts, SumOfAbsoluteChannelDifferences) {
  const struct {
    cv::Mat original, smoothed;
    int cost;
  } cases[] = {
      {cv::Mat(1, 1, CV_8UC1, cv::Scalar(200)), cv::Mat(1, 1, CV_8UC1, cv::Scalar(55)), 145},
      {cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 20, 30)),
       cv::Mat(1, 1, CV_8UC3, cv::Scalar(13, 18, 30)), 5},
      {cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 255, 0)),
       cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 0, 255)), 765}};
  for (const auto& c : cases) {
    cv::Mat level;
    // A 1x1 image blurs to itself, so both levels cost the same.
    const auto costs = BuildDataCosts(c.original, c.smoothed, 2, level);
    EXPECT_EQ(costs[0], c.cost);
    EXPECT_EQ(costs[1], c.cost);
  }
}

TEST(DataCosts, PixelMajorLayoutAgainstIndependentBlurs) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat iimg = RandomImage(4, 5, type, 1);
    const cv::Mat simg = RandomImage(4, 5, type, 2);
    cv::Mat level;
    const auto costs = BuildDataCosts(iimg, simg, 10, level);
    for (int k = 0; k < 10; ++k) {
      cv::Mat difference;
      cv::absdiff(iimg, Level(simg, k), difference);
      // Element (y * cols + x) * levelCount + k: pixel (1, 2) holds its costs in 70 to 79.
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
          const cv::Scalar sum = cv::sum(difference(cv::Rect(x, y, 1, 1)));
          const int expected = static_cast<int>(sum[0] + sum[1] + sum[2]);
          EXPECT_EQ(costs[static_cast<size_t>((y * 5 + x) * 10 + k)], expected) << y << "," << x;
        }
      }
    }
    EXPECT_EQ(level.size(), simg.size());
    EXPECT_EQ(cv::norm(level, Level(simg, 9), cv::NORM_INF), 0.0);  // left holding the last level
  }
}

TEST(SmoothCosts, WeightedSquaredDifferenceSaturatedPastTheBound) {
  const auto table = BuildSmoothCosts(4, 4);
  const int expected[16] = {0, 4, 16, 36, 4, 0, 4, 16, 16, 4, 0, 4, 36, 16, 4, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(table[static_cast<size_t>(i)], expected[i]);

  const struct {
    int levels, wtreg, largest;
  } cases[] = {{10, 123456, 9999936},   {10, 123457, 10000001}, {2, 10000000, 10000000},
               {10, INT_MAX, 10000001}, {10, -1, -81},          {10, INT_MIN, -10000001}};
  for (const auto& c : cases) {
    const auto saturated = BuildSmoothCosts(c.levels, c.wtreg);
    EXPECT_EQ(saturated[static_cast<size_t>(c.levels - 1)], c.largest) << c.wtreg;
    EXPECT_EQ(saturated[0], 0);
  }
}

TEST(Labelling, ZeroWeightTakesTheLowestCheapestLevel) {
  // Three levels, 2x3 pixels; ties go to the lower level.
  const int32_t dataCost[] = {5, 1, 9, 3, 3, 3, 7, 2, 2, 0, 4, 0, 9, 9, 8, 6, 5, 4};
  const int32_t smoothCost[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  cv::Mat labelImage(7, 7, CV_16UC3, cv::Scalar::all(9));  // whatever it held before
  const cv::Mat levels = LabelLevels(dataCost, smoothCost, 3, 2, 3, labelImage);
  const uchar expected[] = {1, 0, 1, 0, 2, 2};
  ASSERT_EQ(labelImage.type(), CV_8UC1);
  ASSERT_EQ(labelImage.size(), cv::Size(3, 2));
  EXPECT_EQ(levels.data, labelImage.data);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(labelImage.at<uchar>(i / 3, i % 3), expected[i]) << i;
}

TEST(Composition, EveryPixelFromItsOwnLevel) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat simg = RandomImage(12, 10, type, 3);
    cv::Mat levels = RandomImage(12, 10, CV_8UC1, 4);
    for (auto it = levels.begin<uchar>(); it != levels.end<uchar>(); ++it) *it %= 10;
    cv::Mat level;
    const cv::Mat adjusted = ComposeAdjusted(simg, levels, 10, level);
    ASSERT_EQ(adjusted.type(), type);
    std::vector<cv::Mat> builtLevels;
    for (int k = 0; k < 10; ++k) builtLevels.push_back(Level(simg, k));
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 10; ++x) {
        const cv::Mat& source = builtLevels[levels.at<uchar>(y, x)];
        EXPECT_EQ(
            cv::norm(adjusted(cv::Rect(x, y, 1, 1)), source(cv::Rect(x, y, 1, 1)), cv::NORM_INF),
            0.0);
      }
    }
  }
}

TEST(Composition, LevelZeroEverywhereKeepsTheSmoothedImage) {
  const cv::Mat simg = RandomImage(6, 7, CV_8UC3, 5);
  cv::Mat level;
  const cv::Mat adjusted = ComposeAdjusted(simg, cv::Mat::zeros(6, 7, CV_8U), 10, level);
  EXPECT_EQ(cv::norm(adjusted, simg, cv::NORM_INF), 0.0);
  EXPECT_NE(adjusted.data, simg.data);
}

TEST(LabelMap, ScaledByTheIntegerQuotient) {
  const struct {
    int levels, factor;
  } cases[] = {{2, 127}, {3, 85},  {4, 63},  {10, 25}, {31, 8},
               {128, 1}, {255, 1}, {256, 0}, {300, 0}};
  for (const auto& c : cases) {
    cv::Mat labels(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) labels.at<uchar>(0, i) = static_cast<uchar>(i % c.levels);
    const uchar* buffer = labels.data;
    ScaleToLabelMap(labels, c.levels);
    EXPECT_EQ(labels.data, buffer);  // in place
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(labels.at<uchar>(0, i), (i % c.levels) * c.factor) << c.levels << " levels";
    }
  }
}

}  // namespace
}  // namespace tovrel
