/*
 * Checks the level selection from its refusals to its results, on small images that are random or
 * filled by hand. SelectBlurLevels is run whole, while its checks, labelling, composition and
 * memory figure are also tested alone against the optimiser, hand-set costs or levels built here.
 * Many tests watch `simg.data`: a successful run points the caller's handle at a new buffer, and a
 * failed or cancelled one leaves handle and pixels as they were. Copying a cv::Mat shares its
 * pixels, so the tests pass copies of one image to several runs and rely on the shared buffer not
 * being written.
 */
#include <gtest/gtest.h>
#include <tovrel/tovrel.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "blur_levels.h"
#include "phases.h"
#include "solver_settings.h"
#include "swap_optimizer.h"
#include "test_images.h"

namespace tovrel {
namespace {

// Runs with sigma 3 and wtreg 4, a valid pair, so an error can only come from the images. Other
// exception types are not caught here and fail the test by themselves.
cv::Exception ErrorOf(const cv::Mat& iimg, cv::Mat simg) {
  cv::Mat labels;
  try {
    SelectBlurLevels(labels, iimg, simg, 3.0f, 4);
  } catch (const cv::Exception& error) {
    return error;
  }
  ADD_FAILURE() << "no cv::Exception";
  return {};
}

TEST(SelectBlurLevels, DepthChecksRefuseOnlySignedBytesOriginalFirst) {
  const cv::Mat u8(4, 4, CV_8UC1, cv::Scalar(1)), s8(4, 4, CV_8SC1, cv::Scalar(1));
  const struct {
    cv::Mat iimg, simg;
    const char* message;
    int line;
  } cases[] = {{s8, u8, "iimg.depth() != sizeof(uchar)", 97},
               {s8, s8, "iimg.depth() != sizeof(uchar)", 97},
               {u8, s8, "simg.depth() != sizeof(uchar)", 98}};
  for (const auto& c : cases) {
    const cv::Exception error = ErrorOf(c.iimg, c.simg);
    EXPECT_EQ(error.code, cv::Error::StsAssert);
    EXPECT_EQ(error.err, c.message);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.file, "tovrel.cpp");
    EXPECT_TRUE(error.func.empty());
  }
}

// An empty smoothed image has an error code of its own, while an empty original counts as a size
// mismatch. The 8 x 6 image has as many pixels as the 6 x 8 one and must still be refused. The
// unsupported pairs match in size and type, so that they get past the mismatch checks; their
// pixels are never set, as the type alone decides.
TEST(SelectBlurLevels, RefusesPairsItCannotReadSafely) {
  const cv::Mat grey(6, 8, CV_8UC1, cv::Scalar(9)), colour(6, 8, CV_8UC3, cv::Scalar(9));
  const struct {
    cv::Mat iimg, simg;
    int code;
  } cases[] = {
      {grey, cv::Mat(), cv::Error::StsBadArg},
      {cv::Mat(), grey, cv::Error::StsUnmatchedSizes},
      {grey, cv::Mat(8, 6, CV_8UC1, cv::Scalar(9)), cv::Error::StsUnmatchedSizes},
      {cv::Mat(5, 8, CV_8UC1, cv::Scalar(9)), grey, cv::Error::StsUnmatchedSizes},
      {grey, colour, cv::Error::StsUnmatchedFormats},
      {colour, grey, cv::Error::StsUnmatchedFormats},
      {cv::Mat(6, 8, CV_16UC1), cv::Mat(6, 8, CV_16UC1), cv::Error::StsUnsupportedFormat},
      {cv::Mat(6, 8, CV_8UC4), cv::Mat(6, 8, CV_8UC4), cv::Error::StsUnsupportedFormat},
      {cv::Mat(6, 8, CV_8UC2), cv::Mat(6, 8, CV_8UC2), cv::Error::StsUnsupportedFormat},
  };
  for (const auto& c : cases) {
    cv::Mat simg = c.simg;
    const uchar* before = simg.data;
    EXPECT_EQ(ErrorOf(c.iimg, simg).code, c.code);
    EXPECT_EQ(simg.data, before);
  }
}

// Sigma 0 gives a single level, one too few to swap. Sigma 3 gives ten levels, whose largest
// smoothness term is wtreg * 9 * 9: 123457 * 81 = 10 000 017, just above the limit of 10 000 000.
TEST(SelectBlurLevels, OptimiserErrorsLeaveTheImageAlone) {
  const cv::Mat iimg = RandomImage(5, 6, CV_8UC3, 1);
  const struct {
    float sigma;
    int wtreg;
    std::string message;
  } cases[] = {{0.0f, 4, "Number of labels must be >= 2"},
               {3.0f, 123457,
                "Smooth cost term was larger than GCO_MAX_ENERGYTERM; danger of "
                "integer overflow."},
               {3.0f, INT_MAX,
                "Smooth cost term was larger than GCO_MAX_ENERGYTERM; danger of "
                "integer overflow."},
               {3.0f, -1,
                "Non-submodular expansion term detected; smooth costs must be a metric "
                "for expansion"}};
  for (const auto& c : cases) {
    cv::Mat simg = RandomImage(5, 6, CV_8UC3, 2);
    const uchar* before = simg.data;
    cv::Mat labels;
    try {
      SelectBlurLevels(labels, iimg, simg, c.sigma, c.wtreg);
      ADD_FAILURE() << "no error for wtreg " << c.wtreg;
    } catch (const OptimizerError& error) {
      // `message` is a std::string, which makes this a comparison of text and not of pointers.
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(simg.data, before);
  }
}

// The early check must give exactly the optimiser's outcome, on every side of each limit.
TEST(CheckLabelling, AgreesWithTheOptimiser) {
  // The limits follow from wtreg * (levels - 1)^2 against 10 000 000. With 301 levels, 111 gives 9
  // 990 000 and 112 gives 10 080 000; with 3001, 1 gives 9 000 000 and 2 gives 18 000 000. The
  // grids of one row, one column or one pixel matter because they have neighbours along one axis
  // or none.
  const struct {
    int levelCount, wtreg, rows, cols;
  } cases[] = {{10, 123456, 3, 4},  {10, 123457, 3, 4},  {2, 10000000, 2, 2}, {2, 10000001, 2, 2},
               {10, INT_MAX, 3, 4}, {10, INT_MIN, 3, 4}, {10, -1, 3, 4},      {10, 0, 3, 4},
               {10, -1, 1, 5},      {10, 123457, 5, 1},  {10, -1, 1, 1},      {10, INT_MAX, 1, 1},
               {1, -1, 3, 4},       {1, 4, 1, 1},        {0, 4, 3, 4},        {301, 111, 2, 3},
               {301, 112, 2, 3},    {3001, 1, 2, 2},     {3001, 2, 2, 2}};
  for (const auto& c : cases) {
    // The same cost everywhere keeps the data out of the outcome, leaving level count, weight and
    // grid shape to decide it. The count is raised to at least 1 so that the arrays are not empty
    // when the optimiser is given 0 levels.
    const std::vector<int32_t> dataCost(
        static_cast<size_t>(c.rows * c.cols) * static_cast<size_t>(std::max(c.levelCount, 1)), 7);
    const std::unique_ptr<int32_t[]> smoothCost =
        BuildSmoothCosts(std::max(c.levelCount, 1), c.wtreg);
    std::string optimiser = "runs";
    // Construction, cost setting and swapping share one try block, as an error from whichever step
    // is the optimiser's outcome. "runs" stays when none of them throws.
    try {
      GCoptimizationGridGraph optimizer(c.cols, c.rows, c.levelCount);
      optimizer.SetDataCosts(dataCost.data());
      optimizer.SetSmoothCosts(smoothCost.get());
      optimizer.Swap(2);
    } catch (const GCException& error) {
      optimiser = error.message;
    }
    const char* early = OptimizerMessage(CheckLabelling(c.levelCount, c.wtreg, c.rows, c.cols));
    // A null message means no fault and is turned into the same "runs", so both sides compare as
    // text.
    EXPECT_EQ(early == nullptr ? "runs" : early, optimiser)
        << c.levelCount << " levels, wtreg " << c.wtreg << ", " << c.rows << "x" << c.cols;
  }
  // 10 000 000 / 81 is 123456.79, rounded down. The last check needs 64 bits: INT_MAX * 81 is 173
  // 946 175 407.
  EXPECT_EQ(LargestWtreg(10), 123456);
  EXPECT_EQ(LargestWtreg(2), 10000000);
  EXPECT_EQ(LargestSmoothTerm(10, INT_MAX), int64_t{INT_MAX} * 81);
}

// Cut to 32 bits, 1 000 000 000 000 would become -727379968 and be reported as a negative weight,
// so the value must stay 64 bits wide from the check to the message.
TEST(LabellingRefusal, JudgesAndQuotesWtregBeyondTheIntRangeAsGiven) {
  const int64_t trillion = 1000000000000;
  EXPECT_EQ(CheckLabelling(10, trillion, 2, 2), LabellingFault::kSmoothTermTooLarge);
  EXPECT_EQ(CheckLabelling(10, -trillion, 2, 2), LabellingFault::kNegativeWeight);
  EXPECT_EQ(LabellingRefusal(LabellingFault::kSmoothTermTooLarge, 3.0f, trillion),
            "wtreg 1000000000000 is too large: sigma 3 gives 10 blur level(s), so the smoothness "
            "terms reach 81000000000000, above 10000000; wtreg may be at most 123456");
  // A term beyond 64 bits is saturated; the message says so rather than quote the bound.
  EXPECT_NE(LabellingRefusal(LabellingFault::kSmoothTermTooLarge, 3.0f, INT64_MAX / 2)
                .find("reach more than 9223372036854775807, above"),
            std::string::npos);
}

TEST(SelectBlurLevels, ReportsEachPhaseAndEveryMoveWithoutChangingTheResult) {
  const cv::Mat iimg = RandomImage(12, 16, CV_8UC3, 5);
  const cv::Mat original = RandomImage(12, 16, CV_8UC3, 6);
  // `plain` shares the pixels of `original`. The second run can start from the same input because
  // the first gives its handle a new buffer and does not write into the shared one.
  cv::Mat plain = original, plainLabels;
  SelectBlurLevels(plainLabels, iimg, plain, 1.0f, 2);  // 4 levels, at most 12 moves

  std::vector<Progress> calls;
  cv::Mat reported = original, reportedLabels;
  SelectBlurLevels(reportedLabels, iimg, reported, 1.0f, 2,
                   [&calls](const Progress& progress) { calls.push_back(progress); });
  EXPECT_EQ(cv::norm(plain, reported, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(plainLabels, reportedLabels, cv::NORM_INF), 0.0);

  // Levels, labelling, every move counted across cycles (6 per cycle), composition.
  ASSERT_GE(calls.size(), 2u + 6u + 1u);
  EXPECT_EQ(calls.front().phase, Phase::kLevels);
  EXPECT_EQ(calls[1].phase, Phase::kLabelling);
  EXPECT_EQ(calls.back().phase, Phase::kComposition);
  // Two calls come before the moves and one after them.
  const size_t moves = calls.size() - 3;
  EXPECT_TRUE(moves == 6 || moves == 12) << moves;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Moves are numbered from 1 and do not restart with the second cycle: call 2 is move 1, call 8
    // is move 7. The other phases report move 0, yet they carry the same maximum of 12.
    const bool isMove = i >= 2 && i + 1 < calls.size();
    EXPECT_EQ(calls[i].move, isMove ? static_cast<int>(i - 1) : 0) << i;
    EXPECT_EQ(calls[i].maxMoves, 12) << i;
  }
}

TEST(SelectBlurLevels, ACallbackThatThrowsCancelsTheRunAndLeavesTheImage) {
  const cv::Mat iimg = RandomImage(12, 16, CV_8UC1, 7);
  cv::Mat simg = RandomImage(12, 16, CV_8UC1, 8);
  // A deep copy, since a copied handle would share the buffer and could not show that pixels had
  // changed.
  const cv::Mat copy = simg.clone();
  const uchar* before = simg.data;
  // Derives from no exception class, so the test also shows that a foreign type reaches the caller
  // unchanged.
  struct Cancelled {};
  cv::Mat labels;
  int calls = 0;
  EXPECT_THROW(SelectBlurLevels(labels, iimg, simg, 3.0f, 4,
                                [&calls](const Progress& progress) {
                                  ++calls;
                                  if (progress.move == 3) throw Cancelled{};
                                }),
               Cancelled);
  // Two phase calls, then moves 1 to 3. A higher count would mean that work went on after the
  // throw.
  EXPECT_EQ(calls, 2 + 3);
  EXPECT_EQ(simg.data, before);
  EXPECT_EQ(cv::norm(simg, copy, cv::NORM_INF), 0.0);
}

TEST(SelectBlurLevels, RepointsTheSmoothedHandleAndMapsLevels) {
  const cv::Mat iimg = RandomImage(16, 20, CV_8UC3, 3);
  const cv::Mat original = RandomImage(16, 20, CV_8UC3, 4);
  cv::Mat simg = original;  // shares the buffer
  cv::Mat labels;
  SelectBlurLevels(labels, iimg, simg, 3.0f, 1);

  EXPECT_NE(simg.data, original.data);
  EXPECT_EQ(simg.type(), CV_8UC3);
  ASSERT_EQ(labels.type(), CV_8UC1);
  ASSERT_EQ(labels.size(), simg.size());
  // Every pixel comes from the level its label names; levels step by 255 / 10 = 25.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 20; ++x) {
      const int value = labels.at<uchar>(y, x);
      // Has to hold before the division below, which would otherwise round a stray value down to a
      // neighbouring level.
      ASSERT_EQ(value % 25, 0);
      // Level blurs from a fixed table instead of the library's schedule, so an error in the
      // schedule cannot hide on both sides. It blurs the whole image anew per pixel, which is
      // affordable at 16 x 20.
      ASSERT_EQ(simg.at<cv::Vec3b>(y, x), Level(original, value / 25).at<cv::Vec3b>(y, x))
          << y << "," << x;
    }
  }
}

// The levels themselves: the same run as the label map's, in bytes up to 255 levels and in 16
// bits beyond, where the map can no longer tell them apart.
TEST(SelectLevels, GivesTheLevelsOfTheLabelMapsRun) {
  const cv::Mat iimg = RandomImage(6, 7, CV_8UC1, 6);
  const cv::Mat smooth = RandomImage(6, 7, CV_8UC1, 7);
  // The map's step is 255 / levelCount in whole numbers: 1 at 255 levels and 0 at 256. These two
  // cases therefore sit on either side of the change of type.
  const struct {
    float sigma;
    int levelCount;
    int type;
  } cases[] = {{3.0f, 10, CV_8UC1}, {84.6f, 255, CV_8UC1}, {85.0f, 256, CV_16UC1}};
  for (const auto& c : cases) {
    ASSERT_EQ(LevelCount(c.sigma), c.levelCount);
    cv::Mat viaMap = smooth, viaLevels = smooth, labelMap, levels;
    SelectBlurLevels(labelMap, iimg, viaMap, c.sigma, 1);
    SelectLevels(levels, iimg, viaLevels, c.sigma, 1);
    ASSERT_EQ(levels.type(), c.type) << c.sigma;
    EXPECT_EQ(cv::norm(viaLevels, viaMap, cv::NORM_INF), 0.0) << c.sigma;
    // Mapping the returned levels must give back the other run's label map, which ties the two
    // entry points to one labelling.
    EXPECT_EQ(cv::norm(LabelMap(levels, c.levelCount), labelMap, cv::NORM_INF), 0.0) << c.sigma;
    double highest = 0.0;
    cv::minMaxLoc(levels, nullptr, &highest);
    // Rules out a result that is level 0 throughout, on which the comparisons above would say
    // little.
    EXPECT_GT(highest, 0.0) << c.sigma;
    EXPECT_LT(highest, c.levelCount) << c.sigma;
  }
  // More levels than 16 bits number are refused before any work.
  const float tooMany = 21846.0f;  // 65539 levels
  // Confirms that the sigma really exceeds the limit, so the throw below cannot come from some
  // other cause.
  ASSERT_GT(LevelCount(tooMany), kMostSelectedLevels);
  cv::Mat simg = smooth, levels;
  // The refusal must come before any output is touched: `simg` still shares the buffer of `smooth`
  // and `levels` was never allocated.
  EXPECT_THROW(SelectLevels(levels, iimg, simg, tooMany, 1), std::invalid_argument);
  EXPECT_EQ(simg.data, smooth.data);
  EXPECT_TRUE(levels.empty());
}

// OpenCV's filters read the real pixels around a window unless told to isolate it. Here those
// neighbours are 255 while the window holds 40 to 190, so a blur that looks outside gives other
// values than the same run on a clone, which has no surroundings.
TEST(SelectBlurLevels, AWindowIsAnImageOfItsOwn) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat outerOriginal(6, 9, type, cv::Scalar::all(255));
    const cv::Mat outerSmooth(6, 9, type, cv::Scalar::all(255));
    const cv::Rect window(2, 1, 6, 4);
    cv::Mat iimg = outerOriginal(window), simg = outerSmooth(window);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        iimg.row(y).col(x).setTo(cv::Scalar::all(40 + 30 * x));
        simg.row(y).col(x).setTo(cv::Scalar::all(x < 3 ? 40 : 190));
      }
    }
    // Cloned after the window is filled and before the windowed run repoints `simg`, so both runs
    // start from equal pixels.
    cv::Mat copy = simg.clone(), windowMap, copyMap;
    SelectBlurLevels(copyMap, iimg.clone(), copy, 3.0f, 4);
    SelectBlurLevels(windowMap, iimg, simg, 3.0f, 4);
    EXPECT_EQ(cv::norm(windowMap, copyMap, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(simg, copy, cv::NORM_INF), 0.0);
  }
}

TEST(ManyLevels, LabelsKeepTheirFullLevelBesidesTheLowByte) {
  // 300 levels, no smoothness: the cheapest levels are 280 and 256.
  constexpr int kLevels = 300;
  std::vector<int32_t> costs(2 * kLevels, 50);
  costs[280] = 1;
  // Costs lie pixel after pixel, so this is level 256 of the second pixel. With smoothness 0 the
  // pixels choose independently. Kept in a byte, 280 would become 24 and 256 would become 0.
  costs[kLevels + 256] = 1;
  const std::vector<int32_t> smoothCost(kLevels * kLevels, 0);
  const cv::Mat levels = LabelLevels(MakeCosts(1, 2, kLevels, costs), smoothCost.data()).levels;
  ASSERT_EQ(levels.type(), CV_32S);
  EXPECT_EQ(levels.at<int32_t>(0, 0), 280);
  EXPECT_EQ(levels.at<int32_t>(0, 1), 256);
}

TEST(ManyLevels, ComposeFromTheTrueLevelBeyondAByte) {
  constexpr int kLevels = 259;  // sigma 86
  ASSERT_EQ(LevelCount(86.0f), kLevels);
  const cv::Mat simg = RandomImage(12, 12, CV_8UC3, 5);
  cv::Mat levels(12, 12, CV_32S);
  // The first three pixels take levels 256, 257 and 258. The formula alone would never pass a
  // byte: 259 is 7 * 37, so it yields multiples of 7 up to 252.
  for (int i = 0; i < 144; ++i)
    levels.at<int32_t>(i / 12, i % 12) = i < 3 ? 256 + i : (i * 7) % kLevels;
  const cv::Mat adjusted = ComposeAdjusted(simg, levels, kLevels);

  std::vector<cv::Mat> built(kLevels);
  LevelSchedule schedule;
  // The schedule moves on one level per Advance, so the levels have to be built in order from 0.
  // The table in test_images.h ends at 16 levels and cannot serve here.
  for (int k = 0; k < kLevels; ++k, schedule.Advance())
    BuildLevel(simg, schedule, built[static_cast<size_t>(k)]);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      const auto chosen = static_cast<size_t>(levels.at<int32_t>(y, x));
      ASSERT_EQ(adjusted.at<cv::Vec3b>(y, x), built[chosen].at<cv::Vec3b>(y, x))
          << "level " << chosen;
    }
  }
}

// The documented figures: 4 bytes per level and pixel for the costs, two working images of the
// pixel's channels, one byte of levels (four more beyond 256 levels), the optimiser's 56 bytes
// per site and 2 per level pair whose flows it keeps for the pair's next move (at most 16 pairs)
// under two megapixels, plus the 4 * levels^2 bytes of the smoothness table.
TEST(PeakWorkingMemory, CostsImagesLevelsAndTheOptimiserPerPixel) {
  // The table adds 4 * 10 * 10 = 400 bytes at ten levels and 4 * 259 * 259 = 268 324 at 259. Grey
  // saves 4 bytes per pixel: two images with two channels fewer. In the last case 2^40 pixels with
  // about 3 * 10^7 levels need some 1.3 * 10^20 bytes for costs alone, beyond a 64-bit size.
  const struct {
    int rows, cols, channels;
    float sigma;
    std::size_t bytes;
  } cases[] = {
      {1000, 1000, 3, 3.0f, 136'000'400},        // 136 bytes per pixel at the defaults
      {1000, 1000, 1, 3.0f, 132'000'400},        // grey
      {500, 500, 3, 3.0f, 34'000'400},           // a quarter megapixel: 136 per pixel
      {10, 10, 3, 0.0f, 6'804},                  // one level: no pairs
      {100, 10, 3, 86.0f, 1'136'000 + 268'324},  // 259 levels: wide levels
      {0, 0, 3, 3.0f, 400},                      // the table alone
      {INT_MAX, INT_MAX, 3, 3.0f, SIZE_MAX},     // saturates
      {1 << 20, 1 << 20, 3, 1e7f, SIZE_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeakWorkingMemory(c.rows, c.cols, c.channels, c.sigma), c.bytes)
        << c.rows << "x" << c.cols << "x" << c.channels << ", sigma " << c.sigma;
  }
  EXPECT_THROW(PeakWorkingMemory(10, 10, 3, -1.0f), std::invalid_argument);
}

// From each grid size at which the optimiser allocates less (no label site lists, no search
// trees, fewer kept flows), the figure per pixel falls by what the optimiser states.
TEST(PeakWorkingMemory, FollowsTheOptimisersStatementAcrossItsLimits) {
  const SolverSettings s;
  for (const int64_t limit :
       {s.listedSitesLimit, s.searchTreeSitesLimit, s.manyKeptFlowsSitesLimit}) {
    // One pixel below the limit and the limit itself: the smaller figure has to apply from the
    // limit on, not one pixel later.
    for (const int64_t pixels : {limit - 1, limit}) {
      const std::size_t optimiser = GCoptimization::WorkingBytesPerSite(pixels, 10);
      // 10 levels at sigma 3, three channels, a 400-byte table.
      EXPECT_EQ(PeakWorkingMemory(1, static_cast<int>(pixels), 3, 3.0f),
                static_cast<std::size_t>(pixels) * (4 * 10 + 2 * 3 + 1 + optimiser) + 400)
          << pixels << " pixels";
    }
    EXPECT_LT(GCoptimization::WorkingBytesPerSite(limit, 10),
              GCoptimization::WorkingBytesPerSite(limit - 1, 10))
        << "from " << limit << " pixels";
  }
}

}  // namespace
}  // namespace tovrel
