// Edge-preserving smoothing by L0 gradient minimisation (Xu, Lu, Xu and Jia, "Image smoothing via
// L0 gradient minimization", 2011): the image S nearest to the input I that has few non-zero
// gradients, minimising |S - I|^2 + lambda * #{pixels whose gradient is not zero}.
//
// It alternates two steps while beta rises from 2 * lambda, times kappa each round, as long as it
// stays below 1e5:
//   - gradients (h, v): the circular forward differences of S, set to zero at the pixels where
//     their squares summed over the channels fall below lambda / beta;
//   - S: the minimiser of |S - I|^2 + beta * |grad S - (h, v)|^2, solved exactly by Fourier
//     transforms along one side and cyclic tridiagonal solves along the other (image_step.h).
// Samples are worked in double precision on the scale 0 to 1 (8-bit value / 255) and rounded back
// to 8 bits at the end. This is the smoother that makes the SmoothImg the tool expects.
#pragma once

#include <cstddef>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace tovrel {

constexpr double kDefaultL0Lambda = 0.02;
constexpr double kDefaultL0Kappa = 2.0;

// The rounds' beta stays below this.
constexpr double kL0BetaLimit = 1e5;

// The most rounds a smoothing may take; a kappa nearer to 1 is refused.
constexpr int kMostL0Rounds = 10000;

// Why the smoothing weights cannot be used, naming the value ("lambda 0 must be above 0"), or
// empty when they can: lambda a finite number above 0, kappa a finite number above 1 that takes
// beta to the limit within kMostL0Rounds rounds.
std::string L0SettingsFault(double lambda, double kappa);

// The rounds' betas: 2 * lambda, multiplied by kappa after each round, while below kL0BetaLimit.
// Empty from lambda 5e4 on: the image then comes back unchanged. Throws std::invalid_argument
// with L0SettingsFault's message for weights that cannot be used.
std::vector<double> L0Betas(double lambda, double kappa);

// Called after every round with the rounds done and the rounds in all; an exception it throws
// ends the smoothing and reaches the caller.
using L0Progress = std::function<void(int round, int rounds)>;

// The smoothed image: same size and type as `image`, which must be 8-bit unsigned with one or
// three channels (std::invalid_argument otherwise, and for weights that cannot be used). With
// `threads` above 1, up to that many channels are worked side by side, each on a thread with a
// plane of its own to work in; the result is the same.
cv::Mat L0Smooth(const cv::Mat& image, double lambda = kDefaultL0Lambda,
                 double kappa = kDefaultL0Kappa, const L0Progress& progress = {}, int threads = 1);

// Bytes L0Smooth allocates at its peak besides the input, the result included: one plane of
// doubles per channel, one plane of doubles to work in per thread, a byte per pixel for the
// gradient mask. Saturates at SIZE_MAX.
std::size_t L0PeakMemory(int rows, int cols, int channels, int threads = 1);

}  // namespace tovrel
