/*
 * Tests the phases one by one, in the order their results are used: data costs and smoothness
 * costs feed the labelling, and its levels select the blurred pixels of the composition and,
 * scaled, form the grey label map. Each phase gets small inputs of its own instead of the previous
 * phase's output, so a failure points to one phase. Expected values are worked out by hand or
 * rebuilt from separately blurred levels.
 */
#include "phases.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "blur_levels.h"
#include "test_images.h"

namespace tovrel {
namespace {

TEST(DataCosts, SumOfAbsoluteChannelDifferences) {
  // The second case adds |10 - 13| + |20 - 18| + |30 - 30| = 5. The third is the largest cost
  // possible, 3 * 255 = 765, which a byte could not hold.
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
    // A 1x1 image blurs to itself, so both levels cost the same.
    const CostVolume costs = BuildDataCosts(c.original, c.smoothed, 2);
    EXPECT_EQ(costs.Pixel(0, 0)[0], c.cost);
    EXPECT_EQ(costs.Pixel(0, 0)[1], c.cost);
  }
}

TEST(DataCosts, PixelMajorLayoutAgainstIndependentBlurs) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat iimg = RandomImage(4, 5, type, 1);
    const cv::Mat simg = RandomImage(4, 5, type, 2);
    const CostVolume costs = BuildDataCosts(iimg, simg, 10);
    for (int k = 0; k < 10; ++k) {
      cv::Mat difference;
      cv::absdiff(iimg, Level(simg, k), difference);
      // Element (y * cols + x) * levelCount + k: pixel (1, 2) holds its costs in 70 to 79.
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
          const cv::Scalar sum = cv::sum(difference(cv::Rect(x, y, 1, 1)));
          // cv::sum leaves the channels an image lacks at 0, so one expression serves grey and
          // colour.
          const int expected = static_cast<int>(sum[0] + sum[1] + sum[2]);
          EXPECT_EQ(costs.Data()[(y * 5 + x) * 10 + k], expected) << y << "," << x;
          EXPECT_EQ(costs.Pixel(y, x)[k], expected) << y << "," << x;
        }
      }
    }
  }
}

TEST(SmoothCosts, WeightedSquaredDifferenceSaturatedPastTheBound) {
  const auto table = BuildSmoothCosts(4, 4);
  // Row a, column b holds 4 * (a - b)^2, so the corners are 4 * 9 = 36 and the diagonal is 0.
  const int expected[16] = {0, 4, 16, 36, 4, 0, 4, 16, 16, 4, 0, 4, 36, 16, 4, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(table[static_cast<size_t>(i)], expected[i]);

  // The entry checked is the end of the first row, where the levels differ most: 9 * 9 = 81 times
  // the weight for ten levels. 81 * 123456 = 9999936 is kept, while 81 * 123457 = 10000017 passes
  // 10000000 and becomes 10000001. The bound itself is kept, and negative products saturate the
  // same way with the sign turned.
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
  const CostVolume dataCost =
      MakeCosts(2, 3, 3, {5, 1, 9, 3, 3, 3, 7, 2, 2, 0, 4, 0, 9, 9, 8, 6, 5, 4});
  // With no cost for differing neighbours each pixel is decided alone: costs 7, 2, 2 give level 1,
  // and 3, 3, 3 give level 0.
  const int32_t smoothCost[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const cv::Mat levels = LabelLevels(dataCost, smoothCost).levels;
  const uchar expected[] = {1, 0, 1, 0, 2, 2};
  ASSERT_EQ(levels.type(), CV_8UC1);
  ASSERT_EQ(levels.size(), cv::Size(3, 2));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(levels.at<uchar>(i / 3, i % 3), expected[i]) << i;
}

TEST(Composition, EveryPixelFromItsOwnLevel) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat simg = RandomImage(12, 10, type, 3);
    cv::Mat levels = RandomImage(12, 10, CV_8UC1, 4);
    // Random bytes reach 255, but only ten levels exist; the remainder makes each a valid index
    // for builtLevels below.
    for (auto it = levels.begin<uchar>(); it != levels.end<uchar>(); ++it) *it %= 10;
    const cv::Mat adjusted = ComposeAdjusted(simg, levels, 10);
    ASSERT_EQ(adjusted.type(), type);
    std::vector<cv::Mat> builtLevels;
    for (int k = 0; k < 10; ++k) builtLevels.push_back(Level(simg, k));
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 10; ++x) {
        const cv::Mat& source = builtLevels[levels.at<uchar>(y, x)];
        // Comparing one-pixel rectangles by their largest difference works for either image type
        // without a typed access.
        EXPECT_EQ(
            cv::norm(adjusted(cv::Rect(x, y, 1, 1)), source(cv::Rect(x, y, 1, 1)), cv::NORM_INF),
            0.0);
      }
    }
  }
}

TEST(Composition, LevelZeroEverywhereKeepsTheSmoothedImage) {
  const cv::Mat simg = RandomImage(6, 7, CV_8UC3, 5);
  const cv::Mat adjusted = ComposeAdjusted(simg, cv::Mat::zeros(6, 7, CV_8U), 10);
  EXPECT_EQ(cv::norm(adjusted, simg, cv::NORM_INF), 0.0);
  // Even when nothing is blurred the result must own its pixels and not share those of the input.
  EXPECT_NE(adjusted.data, simg.data);
}

TEST(LabelMap, ScaledByTheIntegerQuotient) {
  // The factor is 255 / levels in integers: ten levels give 25, so level 9 becomes 225. From 256
  // levels on it is 0 and the whole map is black.
  const struct {
    int levels, factor;
  } cases[] = {{2, 127}, {3, 85},  {4, 63},  {10, 25}, {31, 8},
               {128, 1}, {255, 1}, {256, 0}, {300, 0}};
  for (const auto& c : cases) {
    // Levels come as bytes up to 256 levels and as 32-bit integers beyond.
    cv::Mat levels(1, 256, c.levels <= 256 ? CV_8U : CV_32S);
    for (int i = 0; i < 256; ++i) {
      if (levels.depth() == CV_8U) {
        levels.at<uchar>(0, i) = static_cast<uchar>(i % c.levels);
      } else {
        // Runs from 299 down to 44, so the values stay below 300 and some exceed what a byte
        // holds.
        levels.at<int32_t>(0, i) = 299 - i;
      }
    }
    const cv::Mat labelMap = LabelMap(levels, c.levels);
    ASSERT_EQ(labelMap.type(), CV_8UC1);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(labelMap.at<uchar>(0, i), (i % c.levels) * c.factor) << c.levels << " levels";
    }
  }
}

}  // namespace
}  // namespace tovrel
