#include <tovrel/tovrel.h>

#include <cstdint>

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

// The pixel loops read both images at the same row and column with one or three bytes per pixel;
// anything else would read outside an image or mix up channels.
void CheckPair(const cv::Mat& iimg, const cv::Mat& simg) {
  if (simg.empty()) {
    CV_Error(cv::Error::StsBadArg, "simg is empty");
  }
  if (simg.depth() != CV_8U || (simg.channels() != 1 && simg.channels() != 3)) {
    CV_Error(cv::Error::StsUnsupportedFormat,
             "simg must have 8-bit unsigned samples and one or three channels");
  }
  if (iimg.size() != simg.size()) {
    CV_Error(cv::Error::StsUnmatchedSizes, "iimg and simg differ in size");
  }
  if (iimg.type() != simg.type()) {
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
  const std::size_t perPixel = 4 * levels + 2 * pixelChannels + 1 + (levels > 256 ? 4 : 0) +
                               GCoptimization::kWorkingBytesPerSite;
  const std::size_t pixels =
      SaturatingProduct(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
  const std::size_t images = SaturatingProduct(pixels, perPixel);
  const std::size_t table = SaturatingProduct(SaturatingProduct(levels, levels), 4);
  return images > SIZE_MAX - table ? SIZE_MAX : images + table;
}

void SelectBlurLevels(cv::Mat& labelMap, const cv::Mat& iimg, cv::Mat& simg, float sigma,
                      int wtreg) {
  CheckDepths(iimg, simg);
  CheckPair(iimg, simg);
  const int levelCount = LevelCount(sigma);

  cv::Mat level;  // the one level image alive at a time
  const LargeArray<int32_t> dataCost = BuildDataCosts(iimg, simg, levelCount, level);
  level.release();  // not needed while labelling, the largest part of the run
  const std::unique_ptr<int32_t[]> smoothCost = BuildSmoothCosts(levelCount, wtreg);
  cv::Mat levels;
  try {
    levels =
        LabelLevels(dataCost.get(), smoothCost.get(), levelCount, simg.rows, simg.cols, labelMap);
  } catch (const GCException& error) {
    throw OptimizerError(error.message);
  }
  simg = ComposeAdjusted(simg, levels, levelCount, level);
  ScaleToLabelMap(labelMap, levelCount);
}

}  // namespace tovrel
