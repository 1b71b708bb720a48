#include "blur_levels.h"

#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

namespace tovrel {
namespace {

constexpr double kKernelFactor = 5.0;
constexpr double kRoundingOffset = 0.5;
constexpr int kSmallestKernel = 3;

[[noreturn]] void RefuseSigma(float sigma, const char* why) {
  std::ostringstream text;
  text << "sigma " << sigma << " " << why;
  throw std::invalid_argument(text.str());
}

}  // namespace

int LevelCount(float sigma) {
  if (std::isnan(sigma)) RefuseSigma(sigma, "is not a number");
  const double levels = static_cast<double>(sigma) / static_cast<double>(kLevelStep) + 0.5;
  if (levels <= -1.0) RefuseSigma(sigma, "is below -0.5 and gives no blur level");
  // The last level's sigma is about sigma itself; its aperture must fit in an int as well.
  if (levels >= static_cast<double>(INT_MAX) / (kKernelFactor * kLevelStep) - 2.0) {
    RefuseSigma(sigma, "is too large: its blur levels cannot be formed");
  }
  return static_cast<int>(levels) + 1;
}

int KernelSize(float levelSigma) {
  int ksize = static_cast<int>(static_cast<double>(levelSigma) * kKernelFactor + kRoundingOffset);
  ksize |= 1;
  return ksize < kSmallestKernel ? kSmallestKernel : ksize;
}

void BuildLevel(const cv::Mat& simg, const LevelSchedule& schedule, cv::Mat& level) {
  if (schedule.Level() == 0) {
    level = simg.clone();
    return;
  }
  const int ksize = schedule.KernelSize();
  // Isolated: a window into a larger image is blurred as an image of its own, never with the
  // parent's pixels around it. Whole images blur the same either way.
  cv::GaussianBlur(simg, level, cv::Size(ksize, ksize), static_cast<double>(schedule.Sigma()), 0.0,
                   cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
}

}  // namespace tovrel
