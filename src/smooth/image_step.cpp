#include "image_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tovrel {
namespace {

using Complex = std::complex<double>;

// Row pairs transformed together in one block: small enough that a block of Bluestein's
// convolution stays in a core's own cache.
constexpr int kBlockPairs = 16;

// A rough price per element of OpenCV's complex transform of length n, in units of about a third
// of a nanosecond: it has fast butterflies for the factors 2, 3, 4 and 5, and spends about p per
// element on each other prime factor p.
double DirectCost(int n) {
  double cost = 2.0 * std::log2(std::max(n, 2));
  int rest = n;
  for (const int small : {2, 3, 5}) {
    while (rest % small == 0) rest /= small;
  }
  for (int p = 7; p <= rest / p; p += 2) {
    while (rest % p == 0) {
      cost += p;
      rest /= p;
    }
  }
  if (rest > 1) cost += rest;
  return cost;
}

// Bluestein's method: two transforms of the convolution length per transform, and the products.
int ChirpLength(int n) { return cv::getOptimalDFTSize(2 * n - 1); }
double ChirpCost(int n) {
  const int length = ChirpLength(n);
  return 2.0 * DirectCost(length) * length / n + 6.0;
}
double TransformCost(int n) { return std::min(DirectCost(n), ChirpCost(n)); }

// |1 - e^(-2 pi i k / n)|^2: what a circular forward difference does to the power of frequency k.
double DifferencePower(int k, int n) { return 2.0 - 2.0 * std::cos(2.0 * CV_PI * k / n); }

// The frequency whose real or imaginary part sits at `index` of a row spectrum packed the way
// OpenCV packs a real row's transform: Re 0, Re 1, Im 1, Re 2, Im 2, ..., and Re n/2 last for an
// even length.
int PackedFrequency(int index) { return (index + 1) / 2; }

}  // namespace

bool ImageStep::CheaperTransposed(int rows, int cols) {
  return TransformCost(rows) < 0.8 * TransformCost(cols);
}

ImageStep::ImageStep(int rows, int cols) : rows_(rows), cols_(cols) {
  CV_Assert(rows >= 1 && cols >= 1);
  const bool chirp = ChirpCost(cols) < DirectCost(cols);
  packed_ = chirp || cols % 2 == 1;
  if (!chirp) return;
  chirpLength_ = ChirpLength(cols);
  chirp_.resize(static_cast<std::size_t>(cols));
  cv::Mat kernel = cv::Mat::zeros(1, chirpLength_, CV_64FC2);
  const auto n = static_cast<std::int64_t>(cols);
  for (std::int64_t j = 0; j < n; ++j) {
    // j^2 taken modulo 2n first, so that the angle stays exact for long rows.
    const double angle = CV_PI * static_cast<double>((j * j) % (2 * n)) / static_cast<double>(n);
    const Complex w = std::polar(1.0, -angle);
    chirp_[static_cast<std::size_t>(j)] = w;
    const cv::Vec2d conjugate(w.real(), -w.imag());
    kernel.at<cv::Vec2d>(0, static_cast<int>(j)) = conjugate;
    if (j > 0) kernel.at<cv::Vec2d>(0, chirpLength_ - static_cast<int>(j)) = conjugate;
  }
  cv::dft(kernel, chirpSpectrum_, cv::DFT_ROWS);
}

void ImageStep::Solve(cv::Mat& plane, double beta) const {
  CV_Assert(plane.type() == CV_64FC1 && plane.rows == rows_ && plane.cols == cols_ &&
            plane.isContinuous());
  ForwardRows(plane);
  SolveColumns(plane, beta);
  InverseRows(plane);
}

void ImageStep::MultiplyByChirp(const double* in, double* out) const {
  const auto* w = reinterpret_cast<const double*>(chirp_.data());
  for (int j = 0; j < 2 * cols_; j += 2) {
    const double re = in[j] * w[j] - in[j + 1] * w[j + 1];
    const double im = in[j] * w[j + 1] + in[j + 1] * w[j];
    out[j] = re;
    out[j + 1] = im;
  }
}

void ImageStep::TransformComplexRows(cv::Mat& rows) const {
  if (chirp_.empty()) {
    cv::dft(rows, rows, cv::DFT_ROWS);
    return;
  }
  // X_k = w_k * sum_j (x_j w_j) conj(w_(k - j)), w_j = exp(-i pi j^2 / n): a convolution with
  // the conjugate chirp, circular on chirpLength_ >= 2n - 1 samples without wrapping over.
  cv::Mat extended = cv::Mat::zeros(rows.rows, chirpLength_, CV_64FC2);
  for (int r = 0; r < rows.rows; ++r) {
    MultiplyByChirp(rows.ptr<double>(r), extended.ptr<double>(r));
  }
  cv::dft(extended, extended, cv::DFT_ROWS);
  const auto* kernel = chirpSpectrum_.ptr<double>(0);
  for (int r = 0; r < rows.rows; ++r) {
    auto* e = extended.ptr<double>(r);
    for (int m = 0; m < 2 * chirpLength_; m += 2) {
      const double re = e[m] * kernel[m] - e[m + 1] * kernel[m + 1];
      const double im = e[m] * kernel[m + 1] + e[m + 1] * kernel[m];
      e[m] = re;
      e[m + 1] = im;
    }
  }
  cv::dft(extended, extended, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE);
  for (int r = 0; r < rows.rows; ++r) {
    MultiplyByChirp(extended.ptr<double>(r), rows.ptr<double>(r));
  }
}

// Packed rows: rows 2p and 2p + 1 are the real and imaginary parts of one complex row z, whose
// transform Z gives both: A_k = (Z_k + conj Z_(n-k)) / 2, B_k = (Z_k - conj Z_(n-k)) / 2i.
void ImageStep::ForwardRows(cv::Mat& plane) const {
  if (!packed_) {
    cv::dft(plane, plane, cv::DFT_ROWS);
    return;
  }
  const int n = cols_;
  // The missing partner of a last row: zeros in, its spectrum out.
  const std::vector<double> zeros(static_cast<std::size_t>(n));
  std::vector<double> spare(static_cast<std::size_t>(n));
  const int pairs = (rows_ + 1) / 2;
  cv::Mat block(std::min(kBlockPairs, pairs), n, CV_64FC2);
  for (int first = 0; first < pairs; first += block.rows) {
    const int count = std::min(block.rows, pairs - first);
    cv::Mat part = block.rowRange(0, count);
    for (int p = 0; p < count; ++p) {
      const int row = 2 * (first + p);
      const auto* a = plane.ptr<double>(row);
      const double* b = row + 1 < rows_ ? plane.ptr<double>(row + 1) : zeros.data();
      auto* z = part.ptr<double>(p);
      for (int j = 0; j < n; ++j) {
        z[2 * j] = a[j];
        z[2 * j + 1] = b[j];
      }
    }
    TransformComplexRows(part);
    for (int p = 0; p < count; ++p) {
      const int row = 2 * (first + p);
      const auto* z = part.ptr<double>(p);
      double* a = plane.ptr<double>(row);
      double* b = row + 1 < rows_ ? plane.ptr<double>(row + 1) : spare.data();
      a[0] = z[0];
      b[0] = z[1];
      for (int k = 1; 2 * k < n; ++k) {
        const double* here = z + 2 * k;
        const double* mirror = z + 2 * (n - k);
        a[2 * k - 1] = 0.5 * (here[0] + mirror[0]);
        a[2 * k] = 0.5 * (here[1] - mirror[1]);
        b[2 * k - 1] = 0.5 * (here[1] + mirror[1]);
        b[2 * k] = 0.5 * (mirror[0] - here[0]);
      }
      if (n % 2 == 0 && n > 1) {
        a[n - 1] = z[n];
        b[n - 1] = z[n + 1];
      }
    }
  }
}

// The inverse of ForwardRows, scaled by 1 / n: z = conj(DFT(conj Z)) / n with Z = A + iB, where
// Z_k = A_k + i B_k and Z_(n-k) = conj A_k + i conj B_k.
void ImageStep::InverseRows(cv::Mat& plane) const {
  if (!packed_) {
    cv::dft(plane, plane, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    return;
  }
  const int n = cols_;
  const std::vector<double> zeros(static_cast<std::size_t>(n));  // the partner of a last row
  const int pairs = (rows_ + 1) / 2;
  cv::Mat block(std::min(kBlockPairs, pairs), n, CV_64FC2);
  for (int first = 0; first < pairs; first += block.rows) {
    const int count = std::min(block.rows, pairs - first);
    cv::Mat part = block.rowRange(0, count);
    for (int p = 0; p < count; ++p) {
      const int row = 2 * (first + p);
      const auto* a = plane.ptr<double>(row);
      const double* b = row + 1 < rows_ ? plane.ptr<double>(row + 1) : zeros.data();
      auto* z = part.ptr<double>(p);
      z[0] = a[0];
      z[1] = -b[0];
      for (int k = 1; 2 * k < n; ++k) {
        const double ar = a[2 * k - 1], ai = a[2 * k], br = b[2 * k - 1], bi = b[2 * k];
        z[2 * k] = ar - bi;
        z[2 * k + 1] = -(ai + br);
        z[2 * (n - k)] = ar + bi;
        z[2 * (n - k) + 1] = ai - br;
      }
      if (n % 2 == 0 && n > 1) {
        z[n] = a[n - 1];
        z[n + 1] = -b[n - 1];
      }
    }
    TransformComplexRows(part);
    const double scale = 1.0 / n;
    for (int p = 0; p < count; ++p) {
      const int row = 2 * (first + p);
      const auto* z = part.ptr<Complex>(p);
      auto* a = plane.ptr<double>(row);
      double* b = row + 1 < rows_ ? plane.ptr<double>(row + 1) : nullptr;
      for (int j = 0; j < n; ++j) {
        a[j] = z[j].real() * scale;
        if (b != nullptr) b[j] = -z[j].imag() * scale;
      }
    }
  }
}

// At row frequency k, down a column u of the spectrum: (1 + beta * (p_k + 2)) u_r
// - beta * (u_(r-1) + u_(r+1)) = f_r, all circular. With t in (0, 1) and t + 1/t =
// 2 + (1 + beta * p_k) / beta, the matrix is (beta / t) (1 - t S)(1 - t S^-1), S the circular shift
// down, and each factor's inverse is a geometric series: y_r = g_r + t y_(r-1) down the column and
// u_r = y_r + t u_(r+1) up it, each started from its whole circular sum divided by 1 - t^rows.
void ImageStep::SolveColumns(cv::Mat& spectrum, double beta) const {
  const int n = cols_;
  const int rows = rows_;
  const auto size = static_cast<std::size_t>(n);
  std::vector<double> t(size), scale(size), wrap(size), sum(size), power(size);
  for (int j = 0; j < n; ++j) {
    const auto index = static_cast<std::size_t>(j);
    const double h = (1.0 + beta * DifferencePower(PackedFrequency(j), n)) / (2.0 * beta);
    const double rise = h + std::sqrt(h * (2.0 + h));  // 1 / t - 1, without cancellation
    t[index] = 1.0 / (1.0 + rise);
    scale[index] = t[index] / beta;
    wrap[index] = -1.0 / std::expm1(-static_cast<double>(rows) * std::log1p(rise));  // 1/(1-t^n)
  }
  // Down: the circular start y_0 = (g_0 + t * sum of t^(rows-1-r) g_r over r >= 1) / (1 - t^rows).
  std::fill(sum.begin(), sum.end(), 0.0);
  for (int r = 1; r < rows; ++r) {
    const auto* f = spectrum.ptr<double>(r);
    for (std::size_t j = 0; j < size; ++j) sum[j] = t[j] * sum[j] + scale[j] * f[j];
  }
  {
    auto* y = spectrum.ptr<double>(0);
    for (std::size_t j = 0; j < size; ++j) {
      y[j] = (scale[j] * y[j] + t[j] * sum[j]) * wrap[j];
      // The sum of t^r y_r over r < rows - 1, for the way up, gathered on the way down.
      sum[j] = rows > 1 ? y[j] : 0.0;
      power[j] = 1.0;
    }
  }
  for (int r = 1; r < rows; ++r) {
    const auto* above = spectrum.ptr<double>(r - 1);
    auto* y = spectrum.ptr<double>(r);
    for (std::size_t j = 0; j < size; ++j) y[j] = scale[j] * y[j] + t[j] * above[j];
    if (r + 1 == rows) break;
    for (std::size_t j = 0; j < size; ++j) {
      power[j] *= t[j];
      sum[j] += power[j] * y[j];
    }
  }
  // Up: the circular start u_(rows-1) = (y_(rows-1) + t * that sum) / (1 - t^rows).
  {
    auto* u = spectrum.ptr<double>(rows - 1);
    for (std::size_t j = 0; j < size; ++j) u[j] = (u[j] + t[j] * sum[j]) * wrap[j];
  }
  for (int r = rows - 2; r >= 0; --r) {
    const auto* below = spectrum.ptr<double>(r + 1);
    auto* u = spectrum.ptr<double>(r);
    for (std::size_t j = 0; j < size; ++j) u[j] += t[j] * below[j];
  }
}

}  // namespace tovrel
