#include <opencv2/imgcodecs.hpp>
#include <tovrel/tovrel.h>

// Adjusts smooth.png, the smoothed version of ori.png, with sigma 3 and wtreg 4.
void AdjustPair() {
  cv::Mat labelMap, smooth = cv::imread("smooth.png", cv::IMREAD_UNCHANGED);
  tovrel::SelectBlurLevels(labelMap, cv::imread("ori.png", cv::IMREAD_UNCHANGED), smooth, 3.0f, 4);
  // smooth now holds the adjusted image, labelMap the level map
  cv::imwrite("adjusted.png", smooth);
  cv::imwrite("levels.png", labelMap);
}
