// What makes an image or a pair of images unusable for SelectBlurLevels. The routine turns a
// fault into its cv::Exception; the tool words the same faults for its users.
#pragma once

#include <opencv2/core.hpp>

namespace tovrel {

enum class InputFault {
  kNone,
  kEmpty,            // no pixels
  kSampleDepth,      // samples other than 8 bits
  kChannelCount,     // other than one (grey) or three (colour) channels
  kSizeMismatch,     // the two images differ in size
  kChannelMismatch,  // the two images differ in channel count
  kDepthMismatch,    // the two images differ in sample depth
};

// The first fault of one image, in the order above. 8-bit signed samples pass here; the routine
// refuses them with checks of its own, before any other.
InputFault ImageFault(const cv::Mat& image);

// The first fault between the original and the smoothed image, in the order above.
InputFault PairFault(const cv::Mat& iimg, const cv::Mat& simg);

}  // namespace tovrel
