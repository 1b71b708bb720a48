#include <tovrel/tovrel.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "blur_levels.h"
#include "phases.h"
#include "swap_optimizer.h"

namespace tovrel {
namespace {

// Source-file name and lines reported by the depth checks; callers and scripts match on them.
constexpr const char* kSourceName = "tovrel.cpp";
constexpr int kIimgDepthLine = 97;
constexpr int kSimgDepthLine = 98;

void CheckDepths(const cv::Mat& iimg, const cv::Mat& simg) {
  // Only 8-bit signed samples are refused here, by their depth code 1.
  if (iimg.depth() == static_cast<int>(sizeof(uchar))) {
    cv::error(cv::Exception(cv::Error::StsAssert, "iimg.depth() != sizeof(uchar)", "", kSourceName,
                            kIimgDepthLine));
  }
  if (simg.depth() == static_cast<int>(sizeof(uchar))) {
    cv::error(cv::Exception(cv::Error::StsAssert, "simg.depth() != sizeof(uchar)", "", kSourceName,
                            kSimgDepthLine));
  }
}

void RefuseUnusablePair(const cv::Mat& iimg, const cv::Mat& simg) {
  switch (ImageFault(simg)) {
    case InputFault::kNone:
      break;
    case InputFault::kEmpty:
      CV_Error(cv::Error::StsBadArg, "simg is empty");
    default:
      CV_Error(cv::Error::StsUnsupportedFormat,
               "simg must have 8-bit unsigned samples and one or three channels");
  }
  switch (PairFault(iimg, simg)) {
    case InputFault::kNone:
      break;
    case InputFault::kSizeMismatch:
      CV_Error(cv::Error::StsUnmatchedSizes, "iimg and simg differ in size");
    default:
      CV_Error(cv::Error::StsUnmatchedFormats, "iimg and simg differ in channels or sample depth");
  }
}

// SelectLevels gives levels in bytes up to 255 levels, in 16 bits beyond.
constexpr int kMostByteLevels = 255;

int ClampedMoves(int64_t moves) { return moves > INT_MAX ? INT_MAX : static_cast<int>(moves); }

std::size_t SaturatingProduct(std::size_t a, std::size_t b) {
  return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}

}  // namespace

std::size_t PeakWorkingMemory(int rows, int cols, int channels, float sigma, int threads) {
  const auto levels = static_cast<std::size_t>(LevelCount(sigma));
  const auto pixelChannels = static_cast<std::size_t>(channels);
  // Costs, the level image and the adjusted image, the label image (and full levels beyond 256).
  const std::size_t pixels =
      SaturatingProduct(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
  const std::size_t perPixel = 4 * levels + 2 * pixelChannels + 1 + (levels > 256 ? 4 : 0) +
                               GCoptimization::WorkingBytesPerSite(
                                   static_cast<int64_t>(std::min<std::size_t>(pixels, INT64_MAX)),
                                   static_cast<int64_t>(levels), threads);
  const std::size_t images = SaturatingProduct(pixels, perPixel);
  const std::size_t table = SaturatingProduct(SaturatingProduct(levels, levels), 4);
  return images > SIZE_MAX - table ? SIZE_MAX : images + table;
}

namespace {

// The whole run: `simg` re-pointed to the adjusted image; returns each pixel's level as the
// labelling gives it (CV_8U up to 256 levels, CV_32S beyond). A sigma that gives more than
// `mostLevels` levels is refused with the other checks, before any work.
cv::Mat SelectAndCompose(const cv::Mat& iimg, cv::Mat& simg, float sigma, int wtreg,
                         const ProgressCallback& progress, int mostLevels, int threads) {
  CheckDepths(iimg, simg);  // first, so that 8-bit signed samples meet only these checks
  RefuseUnusablePair(iimg, simg);
  const int levelCount = LevelCount(sigma);
  if (levelCount > mostLevels) {
    std::ostringstream text;
    text << "sigma " << sigma << " gives " << levelCount << " blur levels; levels are given as "
         << "16-bit numbers, so at most " << mostLevels << " are supported";
    throw std::invalid_argument(text.str());
  }
  // The optimiser would refuse these values in its first move; say so before any work.
  const LabellingFault fault = CheckLabelling(levelCount, wtreg, simg.rows, simg.cols);
  if (fault != LabellingFault::kNone) throw OptimizerError(OptimizerMessage(fault));

  const int maxMoves = ClampedMoves(int64_t{levelCount} * (levelCount - 1));
  int64_t movesMade = 0;
  const auto report = [&](Phase phase, int64_t move) {
    if (progress) progress({phase, ClampedMoves(move), maxMoves});
  };
  std::function<void()> afterMove;  // left empty without a callback: no cost per move
  if (progress) afterMove = [&] { report(Phase::kLabelling, ++movesMade); };

  report(Phase::kLevels, 0);
  cv::Mat levels;
  {
    // The costs are the largest part of the run; they go once the levels are chosen.
    const CostVolume dataCost = BuildDataCosts(iimg, simg, levelCount);
    const std::unique_ptr<int32_t[]> smoothCost = BuildSmoothCosts(levelCount, wtreg);
    report(Phase::kLabelling, 0);
    try {
      levels = LabelLevels(dataCost, smoothCost.get(), afterMove, threads).levels;
    } catch (const GCException& error) {
      throw OptimizerError(error.message);
    }
  }
  report(Phase::kComposition, 0);
  simg = ComposeAdjusted(simg, levels, levelCount);
  return levels;
}

}  // namespace

void SelectBlurLevels(cv::Mat& labelMap, const cv::Mat& iimg, cv::Mat& simg, float sigma, int wtreg,
                      const ProgressCallback& progress, int threads) {
  cv::Mat adjusted = simg;
  const cv::Mat levels = SelectAndCompose(iimg, adjusted, sigma, wtreg, progress, INT_MAX, threads);
  labelMap = LabelMap(levels, LevelCount(sigma));
  simg = adjusted;
}

void SelectLevels(cv::Mat& levels, const cv::Mat& iimg, cv::Mat& simg, float sigma, int wtreg,
                  const ProgressCallback& progress, int threads) {
  cv::Mat adjusted = simg;
  const cv::Mat chosen =
      SelectAndCompose(iimg, adjusted, sigma, wtreg, progress, kMostSelectedLevels, threads);
  if (LevelCount(sigma) <= kMostByteLevels) {
    levels = chosen;
  } else {
    chosen.convertTo(levels, CV_16U);
  }
  simg = adjusted;
}

}  // namespace tovrel
