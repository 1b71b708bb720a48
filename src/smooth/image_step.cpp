#include "image_step.h"

#include <algorithm>
#include <cmath>

namespace tovrel {
namespace {

constexpr int kLanes = RowTransform::kLanes;
constexpr int kElement = RowTransform::kElement;

// |1 - e^(-2 pi i k / n)|^2: what a circular forward difference does to the power of frequency k.
double DifferencePower(int k, int n) { return 2.0 - 2.0 * std::cos(2.0 * CV_PI * k / n); }

// The frequency whose real or imaginary part sits at `index` of a row spectrum packed the way
// OpenCV packs a real row's transform: Re 0, Re 1, Im 1, Re 2, Im 2, ..., and Re n/2 last for an
// even length.
int PackedFrequency(int index) { return (index + 1) / 2; }

// Lengths that OpenCV's real transform does fast: even, with no prime factor above 5.
bool OpenCvLength(int n) {
  int m = n;
  for (const int p : {2, 3, 5}) {
    while (m % p == 0) m /= p;
  }
  return n % 2 == 0 && m == 1;
}

// The image step per pixel in nanoseconds, as measured on 256 rows: with OpenCV's real transform,
// about 0.5 per halving and more for each factor 3 or 5; with RowTransform, its price and the
// packing and the columns' solve around it.
double StepCost(int n) {
  if (!OpenCvLength(n)) return RowTransform::Cost(n) + 2.5;
  double cost = 0.7 + 0.5 * std::log2(n);
  for (int m = n; m % 3 == 0; m /= 3) cost += 0.45;
  for (int m = n; m % 5 == 0; m /= 5) cost += 0.3;
  return cost;
}

// Row `row` of `plane`, or `missing` past the last.
double* RowOr(cv::Mat& plane, int row, double* missing) {
  return row < plane.rows ? plane.ptr<double>(row) : missing;
}

}  // namespace

bool ImageStep::CheaperTransposed(int rows, int cols) {
  return StepCost(rows) < 0.9 * StepCost(cols);
}

ImageStep::ImageStep(int rows, int cols) : rows_(rows), cols_(cols) {
  CV_Assert(rows >= 1 && cols >= 1);
  if (!OpenCvLength(cols)) transform_.emplace(cols);
}

std::optional<RowTransform::Method> ImageStep::RowMethod() const {
  if (!transform_) return std::nullopt;
  return transform_->method();
}

void ImageStep::Solve(cv::Mat& plane, double beta) const {
  CV_Assert(plane.type() == CV_64FC1 && plane.rows == rows_ && plane.cols == cols_ &&
            plane.isContinuous());
  ForwardRows(plane);
  SolveColumns(plane, beta);
  InverseRows(plane);
}

// Runs the row transform on blocks of kLanes row pairs: pack(first, block) fills the block from
// rows first to first + 2 kLanes - 1 (the last ones may be missing), then unpack(first, block)
// reads its transform back. Rows 2p and 2p + 1 of a block are the real and imaginary parts of its
// row p.
template <class Pack, class Unpack>
void ImageStep::TransformPairs(const Pack& pack, const Unpack& unpack) const {
  std::vector<double> block(static_cast<std::size_t>(cols_) * kElement);
  RowTransform::Scratch scratch;
  for (int first = 0; first < rows_; first += 2 * kLanes) {
    pack(first, block.data());
    transform_->Apply(block.data(), scratch);
    unpack(first, block.data());
  }
}

// Rows a and b packed as z = a + ib have the transform Z, which gives both:
// A_k = (Z_k + conj Z_(n-k)) / 2, B_k = (Z_k - conj Z_(n-k)) / 2i.
void ImageStep::ForwardRows(cv::Mat& plane) const {
  if (!transform_) {
    cv::dft(plane, plane, cv::DFT_ROWS);
    return;
  }
  const int n = cols_;
  // Missing rows: zeros in, their spectrum out.
  std::vector<double> zeros(static_cast<std::size_t>(n));
  std::vector<double> spare(static_cast<std::size_t>(n));
  const auto pack = [&](int first, double* block) {
    const double* slot[kElement];
    for (int i = 0; i < kElement; ++i) {
      slot[i] = RowOr(plane, first + 2 * (i % kLanes) + i / kLanes, zeros.data());
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < kElement; ++i) block[j * kElement + i] = slot[i][j];
    }
  };
  const auto unpack = [&](int first, const double* block) {
    for (int l = 0; l < kLanes; ++l) {
      double* a = RowOr(plane, first + 2 * l, spare.data());
      double* b = RowOr(plane, first + 2 * l + 1, spare.data());
      const auto re = [&](int k) { return block[k * kElement + l]; };
      const auto im = [&](int k) { return block[k * kElement + kLanes + l]; };
      a[0] = re(0);
      b[0] = im(0);
      for (int k = 1; 2 * k < n; ++k) {
        a[2 * k - 1] = 0.5 * (re(k) + re(n - k));
        a[2 * k] = 0.5 * (im(k) - im(n - k));
        b[2 * k - 1] = 0.5 * (im(k) + im(n - k));
        b[2 * k] = 0.5 * (re(n - k) - re(k));
      }
      if (n % 2 == 0 && n > 1) {
        a[n - 1] = re(n / 2);
        b[n - 1] = im(n / 2);
      }
    }
  };
  TransformPairs(pack, unpack);
}

// The inverse of ForwardRows, scaled by 1 / n: z = conj(DFT(conj Z)) / n with Z = A + iB, where
// Z_k = A_k + i B_k and Z_(n-k) = conj A_k + i conj B_k.
void ImageStep::InverseRows(cv::Mat& plane) const {
  if (!transform_) {
    cv::dft(plane, plane, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    return;
  }
  const int n = cols_;
  std::vector<double> zeros(static_cast<std::size_t>(n));  // missing rows in
  std::vector<double> spare(static_cast<std::size_t>(n));  // and out
  const auto pack = [&](int first, double* block) {
    for (int l = 0; l < kLanes; ++l) {
      const double* a = RowOr(plane, first + 2 * l, zeros.data());
      const double* b = RowOr(plane, first + 2 * l + 1, zeros.data());
      const auto re = [&](int k) -> double& { return block[k * kElement + l]; };
      const auto im = [&](int k) -> double& { return block[k * kElement + kLanes + l]; };
      re(0) = a[0];
      im(0) = -b[0];
      for (int k = 1; 2 * k < n; ++k) {
        const double ar = a[2 * k - 1], ai = a[2 * k], br = b[2 * k - 1], bi = b[2 * k];
        re(k) = ar - bi;
        im(k) = -(ai + br);
        re(n - k) = ar + bi;
        im(n - k) = ai - br;
      }
      if (n % 2 == 0 && n > 1) {
        re(n / 2) = a[n - 1];
        im(n / 2) = -b[n - 1];
      }
    }
  };
  const double scale = 1.0 / n;
  const auto unpack = [&](int first, const double* block) {
    double* slot[kElement];
    double factor[kElement];
    for (int i = 0; i < kElement; ++i) {
      slot[i] = RowOr(plane, first + 2 * (i % kLanes) + i / kLanes, spare.data());
      factor[i] = i < kLanes ? scale : -scale;
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < kElement; ++i) slot[i][j] = block[j * kElement + i] * factor[i];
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
