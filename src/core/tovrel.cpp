#include <tovrel/tovrel.h>

#include <algorithm>
#include <cstdint>

#include "blur_levels.h"
#include "input_rules.h"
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

std::size_t SaturatingProduct(std::size_t a, std::size_t b) {
  return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}

}  // namespace

std::size_t PeakWorkingMemory(int rows, int cols, int channels, float sigma) {
  const auto levels = static_cast<std::size_t>(LevelCount(sigma));
  const auto pixelChannels = static_cast<std::size_t>(channels);
  // Costs, the level image and the adjusted image, the label image (and full levels beyond 256).
  const std::size_t pixels =
      SaturatingProduct(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
  const std::size_t perPixel = 4 * levels + 2 * pixelChannels + 1 + (levels > 256 ? 4 : 0) +
                               GCoptimization::WorkingBytesPerSite(
                                   static_cast<int64_t>(std::min<std::size_t>(pixels, INT64_MAX)));
  const std::size_t images = SaturatingProduct(pixels, perPixel);
  const std::size_t table = SaturatingProduct(SaturatingProduct(levels, levels), 4);
  return images > SIZE_MAX - table ? SIZE_MAX : images + table;
}

void SelectBlurLevels(cv::Mat& labelMap, const cv::Mat& iimg, cv::Mat& simg, float sigma,
                      int wtreg) {
  CheckDepths(iimg, simg);  // first, so that 8-bit signed samples meet only these checks
  RefuseUnusablePair(iimg, simg);
  const int levelCount = LevelCount(sigma);

  cv::Mat levels;
  {
    // The costs are the largest part of the run; they go once the levels are chosen.
    const CostVolume dataCost = BuildDataCosts(iimg, simg, levelCount);
    const std::unique_ptr<int32_t[]> smoothCost = BuildSmoothCosts(levelCount, wtreg);
    try {
      levels = LabelLevels(dataCost, smoothCost.get()).levels;
    } catch (const GCException& error) {
      throw OptimizerError(error.message);
    }
  }
  cv::Mat adjusted = ComposeAdjusted(simg, levels, levelCount);
  labelMap = LabelMap(levels, levelCount);
  simg = adjusted;
}

}  // namespace tovrel
