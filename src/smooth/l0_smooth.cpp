#include "l0_smooth.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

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

// |1 - e^(-2 pi i k / n)|^2 for k = 0 .. n - 1: what a circular forward difference along an axis
// of length n does to the power of frequency k.
std::vector<double> DifferencePower(int n) {
  std::vector<double> power(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    power[static_cast<std::size_t>(k)] = 2.0 - 2.0 * std::cos(2.0 * CV_PI * k / n);
  }
  return power;
}

// The image's channels as planes of doubles on the scale 0 to 1.
std::vector<cv::Mat> Planes(const cv::Mat& image) {
  std::vector<cv::Mat> planes;
  const int channels = image.channels();
  for (int c = 0; c < channels; ++c) {
    cv::Mat plane(image.size(), CV_64FC1);
    for (int y = 0; y < image.rows; ++y) {
      const uchar* in = image.ptr<uchar>(y) + c;
      auto* out = plane.ptr<double>(y);
      for (int x = 0; x < image.cols; ++x) out[x] = in[x * channels] / 255.0;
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
void RightHandSide(const cv::Mat& s, const cv::Mat& kept, const cv::Mat& image, int channel,
                   double beta, cv::Mat& out) {
  const int rows = s.rows;
  const int cols = s.cols;
  const int channels = image.channels();
  for (int y = 0; y < rows; ++y) {
    const int above = y == 0 ? rows - 1 : y - 1;
    const int below = y + 1 == rows ? 0 : y + 1;
    const auto* sRow = s.ptr<double>(y);
    const auto* sAbove = s.ptr<double>(above);
    const auto* sBelow = s.ptr<double>(below);
    const uchar* keptRow = kept.ptr<uchar>(y);
    const uchar* keptAbove = kept.ptr<uchar>(above);
    const uchar* in = image.ptr<uchar>(y) + channel;
    auto* o = out.ptr<double>(y);
    for (int x = 0; x < cols; ++x) {
      const int left = x == 0 ? cols - 1 : x - 1;
      const int right = x + 1 == cols ? 0 : x + 1;
      const double hLeft = keptRow[left] != 0 ? sRow[x] - sRow[left] : 0.0;
      const double h = keptRow[x] != 0 ? sRow[right] - sRow[x] : 0.0;
      const double vAbove = keptAbove[x] != 0 ? sRow[x] - sAbove[x] : 0.0;
      const double v = keptRow[x] != 0 ? sBelow[x] - sRow[x] : 0.0;
      o[x] = in[x * channels] / 255.0 + beta * ((hLeft - h) + (vAbove - v));
    }
  }
}

// Divides a spectrum in the packed layout of a real transform (CCS) by 1 + beta * (power of the
// horizontal plus the vertical difference) at each frequency. Inside columns hold frequency
// ((j + 1) / 2, r) at row r, column j. The first column, and the last of an even width, hold the
// real-valued column spectra of horizontal frequencies 0 and cols / 2 packed down the column:
// vertical frequency 0 in row 0, then (r + 1) / 2 in row r.
void DivideSpectrum(cv::Mat& spectrum, const std::vector<double>& horizontal,
                    const std::vector<double>& vertical, double beta) {
  const int rows = spectrum.rows;
  const int cols = spectrum.cols;
  const bool evenWidth = cols % 2 == 0;
  const int lastInside = evenWidth ? cols - 2 : cols - 1;
  const auto packedColumn = [&](int column, std::size_t frequency) {
    for (int r = 0; r < rows; ++r) {
      const auto vFrequency = static_cast<std::size_t>((r + 1) / 2);
      spectrum.at<double>(r, column) /= 1.0 + beta * (horizontal[frequency] + vertical[vFrequency]);
    }
  };
  packedColumn(0, 0);
  if (evenWidth && cols > 1) packedColumn(cols - 1, static_cast<std::size_t>(cols / 2));
  for (int r = 0; r < rows; ++r) {
    auto* row = spectrum.ptr<double>(r);
    const double v = vertical[static_cast<std::size_t>(r)];
    for (int j = 1; j <= lastInside; ++j) {
      row[j] /= 1.0 + beta * (horizontal[static_cast<std::size_t>((j + 1) / 2)] + v);
    }
  }
}

cv::Mat Merged(const std::vector<cv::Mat>& planes, int type) {
  cv::Mat result(planes.front().size(), type);
  const int channels = result.channels();
  for (int c = 0; c < channels; ++c) {
    const cv::Mat& plane = planes[static_cast<std::size_t>(c)];
    for (int y = 0; y < result.rows; ++y) {
      const auto* in = plane.ptr<double>(y);
      uchar* out = result.ptr<uchar>(y) + c;
      for (int x = 0; x < result.cols; ++x)
        out[x * channels] = cv::saturate_cast<uchar>(in[x] * 255.0);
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

cv::Mat L0Smooth(const cv::Mat& image, double lambda, double kappa, const L0Progress& progress) {
  if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
    throw std::invalid_argument(
        "L0 smoothing takes a non-empty 8-bit unsigned image of one or three channels");
  }
  const std::vector<double> betas = L0Betas(lambda, kappa);
  std::vector<cv::Mat> planes = Planes(image);
  const std::vector<double> horizontal = DifferencePower(image.cols);
  const std::vector<double> vertical = DifferencePower(image.rows);
  cv::Mat kept(image.size(), CV_8UC1);
  cv::Mat work(image.size(), CV_64FC1);
  const int rounds = static_cast<int>(betas.size());
  for (int round = 0; round < rounds; ++round) {
    const double beta = betas[static_cast<std::size_t>(round)];
    MarkKeptGradients(planes, lambda / beta, kept);
    for (int c = 0; c < image.channels(); ++c) {
      cv::Mat& plane = planes[static_cast<std::size_t>(c)];
      RightHandSide(plane, kept, image, c, beta, work);
      cv::dft(work, work);
      DivideSpectrum(work, horizontal, vertical, beta);
      cv::dft(work, work, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
      std::swap(plane, work);
    }
    if (progress) progress(round + 1, rounds);
  }
  return Merged(planes, image.type());
}

std::size_t L0PeakMemory(int rows, int cols, int channels) {
  const auto pixels = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  const std::uint64_t perPixel =
      8u * static_cast<std::uint64_t>(channels) + 8u + 1u + static_cast<std::uint64_t>(channels);
  if (pixels != 0 && perPixel > std::numeric_limits<std::size_t>::max() / pixels) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(pixels * perPixel);
}

}  // namespace tovrel
