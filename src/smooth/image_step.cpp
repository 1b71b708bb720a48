#include "image_step.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tovrel {
namespace {

using Complex = std::complex<double>;

// Row pairs transformed together in one block: small enough that a block and RowTransform's
// working memory for it stay in a core's own cache.
constexpr int kBlockPairs = 16;

// |1 - e^(-2 pi i k / n)|^2: what a circular forward difference does to the power of frequency k.
double DifferencePower(int k, int n) { return 2.0 - 2.0 * std::cos(2.0 * CV_PI * k / n); }

// The frequency whose real or imaginary part sits at `index` of a row spectrum packed the way
// OpenCV packs a real row's transform: Re 0, Re 1, Im 1, Re 2, Im 2, ..., and Re n/2 last for an
// even length.
int PackedFrequency(int index) { return (index + 1) / 2; }

}  // namespace

bool ImageStep::CheaperTransposed(int rows, int cols) {
  return RowTransform::Cost(rows) < 0.8 * RowTransform::Cost(cols);
}

ImageStep::ImageStep(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      transform_(cols),
      packed_(transform_.method() != RowTransform::Method::kDirect || cols % 2 == 1) {
  CV_Assert(rows >= 1 && cols >= 1);
}

void ImageStep::Solve(cv::Mat& plane, double beta) const {
  CV_Assert(plane.type() == CV_64FC1 && plane.rows == rows_ && plane.cols == cols_ &&
            plane.isContinuous());
  ForwardRows(plane);
  SolveColumns(plane, beta);
  InverseRows(plane);
}

// Runs the row transform on the image's rows two at a time, in blocks of kBlockPairs complex
// rows: pack(row, z) fills z from rows `row` and `row + 1` (the latter may be missing), then
// unpack(row, z) reads its transform back.
template <class Pack, class Unpack>
void ImageStep::TransformPairs(const Pack& pack, const Unpack& unpack) const {
  const int pairs = (rows_ + 1) / 2;
  cv::Mat block(std::min(kBlockPairs, pairs), cols_, CV_64FC2);
  RowTransform::Scratch scratch;
  for (int first = 0; first < pairs; first += block.rows) {
    const int count = std::min(block.rows, pairs - first);
    cv::Mat part = block.rowRange(0, count);
    for (int p = 0; p < count; ++p) pack(2 * (first + p), part.ptr<double>(p));
    transform_.Apply(part, scratch);
    for (int p = 0; p < count; ++p) unpack(2 * (first + p), part.ptr<Complex>(p));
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
  const auto pack = [&](int row, double* z) {
    const auto* a = plane.ptr<double>(row);
    const double* b = row + 1 < rows_ ? plane.ptr<double>(row + 1) : zeros.data();
    for (int j = 0; j < n; ++j) {
      z[2 * j] = a[j];
      z[2 * j + 1] = b[j];
    }
  };
  const auto unpack = [&](int row, const Complex* spectrum) {
    const auto* z = reinterpret_cast<const double*>(spectrum);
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
  };
  TransformPairs(pack, unpack);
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
  const auto pack = [&](int row, double* z) {
    const auto* a = plane.ptr<double>(row);
    const double* b = row + 1 < rows_ ? plane.ptr<double>(row + 1) : zeros.data();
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
  };
  const double scale = 1.0 / n;
  const auto unpack = [&](int row, const Complex* z) {
    auto* a = plane.ptr<double>(row);
    double* b = row + 1 < rows_ ? plane.ptr<double>(row + 1) : nullptr;
    for (int j = 0; j < n; ++j) {
      a[j] = z[j].real() * scale;
      if (b != nullptr) b[j] = -z[j].imag() * scale;
    }
  };
  TransformPairs(pack, unpack);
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
