#include "blur_levels.h"
#include "phases.h"

namespace tovrel {

cv::Mat ComposeAdjusted(const cv::Mat& simg, const cv::Mat& levels, int levelCount) {
  cv::Mat adjusted = simg.clone();
  cv::Mat level;
  LevelSchedule schedule;
  for (schedule.Advance(); schedule.Level() < levelCount; schedule.Advance()) {
    BuildLevel(simg, schedule, level);
    level.copyTo(adjusted, levels == schedule.Level());
  }
  return adjusted;
}

cv::Mat LabelMap(const cv::Mat& levels, int levelCount) {
  // k * (255 / levelCount) stays below 255, so the conversion neither rounds nor clamps; beyond
  // 255 levels the factor is 0.
  const double scale = static_cast<double>(255 / levelCount);
  cv::Mat labelMap;
  levels.convertTo(labelMap, CV_8U, scale, 0.0);
  return labelMap;
}

}  // namespace tovrel
