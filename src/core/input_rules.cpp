#include <tovrel/tovrel.h>

namespace tovrel {

InputFault ImageFault(const cv::Mat& image) {
  if (image.empty()) return InputFault::kEmpty;
  if (image.depth() != CV_8U && image.depth() != CV_8S) return InputFault::kSampleDepth;
  if (image.channels() != 1 && image.channels() != 3) return InputFault::kChannelCount;
  return InputFault::kNone;
}

InputFault PairFault(const cv::Mat& iimg, const cv::Mat& simg) {
  // The pixel loops read both images at the same row and column with the same bytes per pixel.
  if (iimg.size() != simg.size()) return InputFault::kSizeMismatch;
  if (iimg.channels() != simg.channels()) return InputFault::kChannelMismatch;
  if (iimg.depth() != simg.depth()) return InputFault::kDepthMismatch;
  return InputFault::kNone;
}

}  // namespace tovrel
