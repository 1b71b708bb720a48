#include "l0_smooth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "image_step.h"
#include "worker_threads.h"

namespace tovrel {
namespace {

std::string Shown(const char* name, double value) {
  std::ostringstream text;
  text.precision(15);
  text << name << ' ' << value;
  return text.str();
}

// The round count of a schedule, counted up to one past kMostL0Rounds.
int CountRounds(double lambda, double kappa) {
  int rounds = 0;
  for (double beta = 2.0 * lambda; beta < kL0BetaLimit && rounds <= kMostL0Rounds; beta *= kappa) {
    ++rounds;
  }
  return rounds;
}

// The samples of one channel along a row of the image as it is worked: a row of the image, or a
// column of it when the work is transposed (the problem is the same either way, with the roles of
// h and v swapped), read in place.
struct SampleRow {
  uchar* first;
  std::ptrdiff_t stride;
};

SampleRow Samples(const cv::Mat& image, bool transposed, int row, int channel) {
  const int channels = image.channels();
  // The pointers of a const image are only ever read through.
  auto* data = const_cast<uchar*>(image.ptr<uchar>(0));
  if (transposed) {
    return {data + row * channels + channel, static_cast<std::ptrdiff_t>(image.step[0])};
  }
  return {data + row * static_cast<std::ptrdiff_t>(image.step[0]) + channel, channels};
}

// The image's channels as planes of doubles on the scale 0 to 1, of `size` (transposed or not).
std::vector<cv::Mat> Planes(const cv::Mat& image, bool transposed, cv::Size size) {
  std::vector<cv::Mat> planes;
  for (int c = 0; c < image.channels(); ++c) {
    cv::Mat plane(size, CV_64FC1);
    for (int y = 0; y < size.height; ++y) {
      const SampleRow in = Samples(image, transposed, y, c);
      auto* out = plane.ptr<double>(y);
      for (int x = 0; x < size.width; ++x) out[x] = in.first[x * in.stride] / 255.0;
    }
    planes.push_back(std::move(plane));
  }
  return planes;
}

// Marks (1) the pixels whose circular forward differences, squared and summed over the channels,
// reach `threshold`; the others (0) get zero gradients.
void MarkKeptGradients(const std::vector<cv::Mat>& planes, double threshold, cv::Mat& kept) {
  const int rows = kept.rows;
  const int cols = kept.cols;
  std::vector<double> sum(static_cast<std::size_t>(cols));
  for (int y = 0; y < rows; ++y) {
    const int below = y + 1 == rows ? 0 : y + 1;
    std::fill(sum.begin(), sum.end(), 0.0);
    for (const cv::Mat& plane : planes) {
      const auto* s = plane.ptr<double>(y);
      const auto* sBelow = plane.ptr<double>(below);
      for (int x = 0; x < cols; ++x) {
        const double h = s[x + 1 == cols ? 0 : x + 1] - s[x];
        const double v = sBelow[x] - s[x];
        sum[static_cast<std::size_t>(x)] += h * h + v * v;
      }
    }
    auto* mark = kept.ptr<uchar>(y);
    for (int x = 0; x < cols; ++x) mark[x] = sum[static_cast<std::size_t>(x)] >= threshold ? 1 : 0;
  }
}

// The right-hand side of the S step in the image domain: I + beta * div, where div is the
// negative divergence of the kept gradients (h, v) of `s`, the adjoint of the forward
// differences: h(x - 1) - h(x) + v(y - 1) - v(y), all circular.
void RightHandSide(const cv::Mat& s, const cv::Mat& kept, const cv::Mat& image, bool transposed,
                   int channel, double beta, cv::Mat& out) {
  const int rows = s.rows;
  const int cols = s.cols;
  for (int y = 0; y < rows; ++y) {
    const int above = y == 0 ? rows - 1 : y - 1;
    const int below = y + 1 == rows ? 0 : y + 1;
    const auto* sRow = s.ptr<double>(y);
    const auto* sAbove = s.ptr<double>(above);
    const auto* sBelow = s.ptr<double>(below);
    const uchar* keptRow = kept.ptr<uchar>(y);
    const uchar* keptAbove = kept.ptr<uchar>(above);
    const SampleRow in = Samples(image, transposed, y, channel);
    auto* o = out.ptr<double>(y);
    for (int x = 0; x < cols; ++x) {
      const int left = x == 0 ? cols - 1 : x - 1;
      const int right = x + 1 == cols ? 0 : x + 1;
      const double hLeft = keptRow[left] != 0 ? sRow[x] - sRow[left] : 0.0;
      const double h = keptRow[x] != 0 ? sRow[right] - sRow[x] : 0.0;
      const double vAbove = keptAbove[x] != 0 ? sRow[x] - sAbove[x] : 0.0;
      const double v = keptRow[x] != 0 ? sBelow[x] - sRow[x] : 0.0;
      o[x] = in.first[x * in.stride] / 255.0 + beta * ((hLeft - h) + (vAbove - v));
    }
  }
}

// The planes rounded back to an 8-bit image of `size`, transposed back when they are.
cv::Mat Merged(const std::vector<cv::Mat>& planes, int type, bool transposed, cv::Size size) {
  cv::Mat result(size, type);
  for (int c = 0; c < result.channels(); ++c) {
    const cv::Mat& plane = planes[static_cast<std::size_t>(c)];
    for (int y = 0; y < plane.rows; ++y) {
      const auto* in = plane.ptr<double>(y);
      const SampleRow out = Samples(result, transposed, y, c);
      for (int x = 0; x < plane.cols; ++x) {
        out.first[x * out.stride] = cv::saturate_cast<uchar>(in[x] * 255.0);
      }
    }
  }
  return result;
}

}  // namespace

std::string L0SettingsFault(double lambda, double kappa) {
  if (!std::isfinite(lambda) || lambda <= 0.0) {
    return Shown("lambda", lambda) + " must be a finite number above 0";
  }
  if (!std::isfinite(kappa) || kappa <= 1.0) {
    return Shown("kappa", kappa) + " must be a finite number above 1";
  }
  if (CountRounds(lambda, kappa) > kMostL0Rounds) {
    return Shown("kappa", kappa) + " is too near 1: beta would take more than " +
           std::to_string(kMostL0Rounds) + " rounds to rise from 2 * lambda to 1e5";
  }
  return "";
}

std::vector<double> L0Betas(double lambda, double kappa) {
  const std::string fault = L0SettingsFault(lambda, kappa);
  if (!fault.empty()) throw std::invalid_argument(fault);
  std::vector<double> betas;
  for (double beta = 2.0 * lambda; beta < kL0BetaLimit; beta *= kappa) betas.push_back(beta);
  return betas;
}

cv::Mat L0Smooth(const cv::Mat& image, double lambda, double kappa, const L0Progress& progress,
                 int threads) {
  if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
    throw std::invalid_argument(
        "L0 smoothing takes a non-empty 8-bit unsigned image of one or three channels");
  }
  const std::vector<double> betas = L0Betas(lambda, kappa);
  // The image step transforms along the rows; when the columns' length suits the transforms
  // clearly better, the whole problem is worked transposed.
  const bool transposed = ImageStep::CheaperTransposed(image.rows, image.cols);
  const cv::Size size = transposed ? cv::Size(image.rows, image.cols) : image.size();
  const ImageStep step(size.height, size.width);
  std::vector<cv::Mat> planes = Planes(image, transposed, size);
  cv::Mat kept(size, CV_8UC1);
  const int channels = image.channels();
  const auto workers = static_cast<std::size_t>(std::clamp(threads, 1, channels));
  std::vector<cv::Mat> work(workers);
  for (cv::Mat& plane : work) plane.create(size, CV_64FC1);
  const int rounds = static_cast<int>(betas.size());
  for (int round = 0; round < rounds; ++round) {
    const double beta = betas[static_cast<std::size_t>(round)];
    MarkKeptGradients(planes, lambda / beta, kept);
    // Worker w takes channels w, w + workers, ...: a channel's step reads only its own plane.
    const auto solveChannels = [&](std::size_t w) {
      for (auto c = static_cast<int>(w); c < channels; c += static_cast<int>(workers)) {
        cv::Mat& plane = planes[static_cast<std::size_t>(c)];
        RightHandSide(plane, kept, image, transposed, c, beta, work[w]);
        step.Solve(work[w], beta);
        std::swap(plane, work[w]);
      }
    };
    if (workers == 1) {
      solveChannels(0);
    } else {
      RunOnWorkers(workers, solveChannels);
    }
    if (progress) progress(round + 1, rounds);
  }
  return Merged(planes, image.type(), transposed, image.size());
}

std::size_t L0PeakMemory(int rows, int cols, int channels, int threads) {
  const auto pixels = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  const auto workPlanes = static_cast<std::uint64_t>(std::clamp(threads, 1, std::max(channels, 1)));
  const std::uint64_t perPixel = 8u * static_cast<std::uint64_t>(channels) + 8u * workPlanes + 1u +
                                 static_cast<std::uint64_t>(channels);
  if (pixels != 0 && perPixel > std::numeric_limits<std::size_t>::max() / pixels) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(pixels * perPixel);
}

}  // namespace tovrel
