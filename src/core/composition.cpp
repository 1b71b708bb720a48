#include "blur_levels.h"
#include "phases.h"

namespace tovrel {
namespace {

template <typename Level, int Channels>
void CopyLevelPixels(const cv::Mat& levels, const cv::Mat& level, int k, cv::Mat& adjusted) {
  const auto wanted = static_cast<Level>(k);
  for (int y = 0; y < levels.rows; ++y) {
    const Level* levelOfPixel = levels.ptr<Level>(y);
    const uchar* from = level.ptr<uchar>(y);
    uchar* to = adjusted.ptr<uchar>(y);
    for (int x = 0; x < levels.cols; ++x) {
      if (levelOfPixel[x] != wanted) continue;
      // All channels of a pixel come from the same level.
      for (int c = 0; c < Channels; ++c) to[Channels * x + c] = from[Channels * x + c];
    }
  }
}

template <typename Level>
void CopyLevelPixels(const cv::Mat& levels, const cv::Mat& level, int k, cv::Mat& adjusted) {
  if (adjusted.channels() == 1) {
    CopyLevelPixels<Level, 1>(levels, level, k, adjusted);
  } else {
    CopyLevelPixels<Level, 3>(levels, level, k, adjusted);
  }
}

}  // namespace

cv::Mat ComposeAdjusted(const cv::Mat& simg, const cv::Mat& levels, int levelCount,
                        cv::Mat& level) {
  cv::Mat adjusted = simg.clone();
  LevelSchedule schedule;
  for (schedule.Advance(); schedule.level() < levelCount; schedule.Advance()) {
    BuildLevel(simg, schedule, level);
    if (levels.depth() == CV_8U) {
      CopyLevelPixels<uchar>(levels, level, schedule.level(), adjusted);
    } else {
      CopyLevelPixels<int32_t>(levels, level, schedule.level(), adjusted);
    }
  }
  return adjusted;
}

void ScaleToLabelMap(cv::Mat& labelImage, int levelCount) {
  // k * (255 / levelCount) stays below 255, so the conversion neither rounds nor clamps.
  const double scale = static_cast<double>(255 / levelCount);
  labelImage.convertTo(labelImage, -1, scale, 0.0);
}

}  // namespace tovrel
