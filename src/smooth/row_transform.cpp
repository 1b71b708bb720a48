#include "row_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace tovrel {
namespace {

using Complex = std::complex<double>;

// The prime factors of n, smallest first, each as often as it divides n.
std::vector<int> PrimeFactors(int n) {
  std::vector<int> factors;
  for (int p = 2; p <= n / p; ++p) {
    while (n % p == 0) {
      factors.push_back(p);
      n /= p;
    }
  }
  if (n > 1) factors.push_back(n);
  return factors;
}

// OpenCV's transform of complex rows, in nanoseconds per element as measured on lengths up to
// 6250: about 0.44 per halving, a little more for the butterflies of 3 and 5, and about 0.3 p
// for each other prime factor p, which it sums directly.
double DirectCost(int n) {
  double cost = 0.5 + 0.44 * std::log2(std::max(n, 2));
  for (const int p : PrimeFactors(n)) {
    if (p == 3) {
      cost += 0.15;
    } else if (p == 5) {
      cost += 0.25;
    } else if (p > 5) {
      cost += 0.3 * p - 1.0;
    }
  }
  return cost;
}

// The cheaper of the two efficient lengths from 2n - 1 up: OpenCV's own choice and a power of 2,
// whose transform it does fastest.
int ChirpLength(int n) {
  const int least = 2 * n - 1;
  const int optimal = cv::getOptimalDFTSize(least);
  int power = 1;
  while (power < least) power *= 2;
  return DirectCost(power) * power < DirectCost(optimal) * optimal ? power : optimal;
}

// A convolution of `length` per row of n: two transforms and the products around them.
double ConvolutionCost(int length, int n) {
  return (2.0 * DirectCost(length) + 3.0) * length / n + 3.0;
}

// Splits n into q, the whole power of its largest prime factor, and the rest m; m is 1 when n is
// a prime power.
std::pair<int, int> PrimePowerSplit(int n) {
  const std::vector<int> factors = PrimeFactors(n);
  int q = 1;
  for (const int p : factors) {
    if (p == factors.back()) q *= p;
  }
  return {q, n / q};
}

struct Plan {
  RowTransform::Method method;
  double cost;
};

Plan Choose(int n) {
  Plan best{RowTransform::Method::kDirect, DirectCost(n)};
  if (n < 7) return best;
  const auto consider = [&best](RowTransform::Method method, double cost) {
    if (cost < best.cost) best = {method, cost};
  };
  const auto [q, m] = PrimePowerSplit(n);
  if (m > 1) consider(RowTransform::Method::kPrimeFactor, Choose(q).cost + Choose(m).cost + 3.0);
  if (q == n && PrimeFactors(n).size() == 1) {
    consider(RowTransform::Method::kRader, ConvolutionCost(n - 1, n));
  }
  consider(RowTransform::Method::kChirp, ConvolutionCost(ChirpLength(n), n));
  return best;
}

std::int64_t PowerModulo(std::int64_t base, std::int64_t exponent, std::int64_t modulus) {
  std::int64_t result = 1;
  base %= modulus;
  for (; exponent > 0; exponent /= 2) {
    if (exponent % 2 == 1) result = result * base % modulus;
    base = base * base % modulus;
  }
  return result;
}

// The least generator of the multiplicative group modulo the prime p.
int PrimitiveRoot(int p) {
  const std::vector<int> factors = PrimeFactors(p - 1);
  for (int g = 2;; ++g) {
    bool generates = true;
    for (const int f : factors) generates = generates && PowerModulo(g, (p - 1) / f, p) != 1;
    if (generates) return g;
  }
}

// a * b written out: std::complex's operator checks for infinities and NaNs, which is slow.
Complex Times(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The circular convolution's kernel `kernel` (1 x length) replaced by its transform / length.
cv::Mat KernelSpectrum(const cv::Mat& kernel) {
  cv::Mat spectrum;
  cv::dft(kernel, spectrum, cv::DFT_ROWS);
  return spectrum / static_cast<double>(kernel.cols);
}

// Every row of `rows` multiplied element by element by the complex row `by`.
void MultiplyRows(cv::Mat& rows, const cv::Mat& by) {
  const auto* b = by.ptr<double>(0);
  for (int r = 0; r < rows.rows; ++r) {
    auto* e = rows.ptr<double>(r);
    for (int j = 0; j < 2 * rows.cols; j += 2) {
      const double re = e[j] * b[j] - e[j + 1] * b[j + 1];
      const double im = e[j] * b[j + 1] + e[j + 1] * b[j];
      e[j] = re;
      e[j + 1] = im;
    }
  }
}

}  // namespace

double RowTransform::Cost(int length) { return Choose(length).cost; }

RowTransform::RowTransform(int length) : length_(length), method_(Choose(length).method) {
  CV_Assert(length >= 1);
  const auto n = static_cast<std::int64_t>(length);
  switch (method_) {
    case Method::kDirect:
      break;
    case Method::kPrimeFactor: {
      const auto [q, m] = PrimePowerSplit(length);
      inner_ = std::make_shared<const RowTransform>(q);
      outer_ = std::make_shared<const RowTransform>(m);
      gather_.resize(static_cast<std::size_t>(length));
      scatter_.resize(static_cast<std::size_t>(length));
      // Input j = q j1 + m j2 (mod n) and output k = k1 (mod m) = k2 (mod q) turn
      // exp(-2 pi i j k / n) into exp(-2 pi i j1 k1 / m) exp(-2 pi i j2 k2 / q).
      for (int j1 = 0; j1 < m; ++j1) {
        for (int j2 = 0; j2 < q; ++j2) {
          gather_[static_cast<std::size_t>(j1 * q + j2)] = static_cast<int>(
              (static_cast<std::int64_t>(q) * j1 + static_cast<std::int64_t>(m) * j2) % n);
        }
      }
      for (int k = 0; k < length; ++k) scatter_[static_cast<std::size_t>(k % q * m + k % m)] = k;
      break;
    }
    case Method::kRader: {
      // With g a generator mod p, X_(g^-r) = x_0 + sum over s of x_(g^s) w^(g^(s - r)), w the
      // root exp(-2 pi i / p): a circular convolution of length p - 1.
      convolutionLength_ = length - 1;
      const int g = PrimitiveRoot(length);
      const auto inverse = static_cast<int>(PowerModulo(g, n - 2, n));
      gather_.resize(static_cast<std::size_t>(convolutionLength_));
      scatter_.resize(static_cast<std::size_t>(convolutionLength_));
      cv::Mat kernel(1, convolutionLength_, CV_64FC2);
      std::int64_t up = 1;
      std::int64_t down = 1;
      for (int s = 0; s < convolutionLength_; ++s) {
        gather_[static_cast<std::size_t>(s)] = static_cast<int>(up);
        scatter_[static_cast<std::size_t>(s)] = static_cast<int>(down);
        const Complex w =
            std::polar(1.0, -2.0 * CV_PI * static_cast<double>(down) / static_cast<double>(n));
        kernel.at<cv::Vec2d>(0, s) = cv::Vec2d(w.real(), w.imag());
        up = up * g % n;
        down = down * inverse % n;
      }
      kernelSpectrum_ = KernelSpectrum(kernel);
      break;
    }
    case Method::kChirp: {
      // X_k = w_k * sum_j (x_j w_j) conj(w_(k - j)), w_j = exp(-i pi j^2 / n): a convolution with
      // the conjugate chirp, circular on convolutionLength_ >= 2n - 1 samples without wrapping.
      convolutionLength_ = ChirpLength(length);
      chirp_.resize(static_cast<std::size_t>(length));
      cv::Mat kernel = cv::Mat::zeros(1, convolutionLength_, CV_64FC2);
      for (std::int64_t j = 0; j < n; ++j) {
        // j^2 taken modulo 2n first, so that the angle stays exact for long rows.
        const double angle =
            CV_PI * static_cast<double>((j * j) % (2 * n)) / static_cast<double>(n);
        const Complex w = std::polar(1.0, -angle);
        chirp_[static_cast<std::size_t>(j)] = w;
        const cv::Vec2d conjugate(w.real(), -w.imag());
        kernel.at<cv::Vec2d>(0, static_cast<int>(j)) = conjugate;
        if (j > 0) kernel.at<cv::Vec2d>(0, convolutionLength_ - static_cast<int>(j)) = conjugate;
      }
      kernelSpectrum_ = KernelSpectrum(kernel);
      break;
    }
  }
}

void RowTransform::Apply(cv::Mat& rows, Scratch& scratch) const {
  CV_Assert(rows.type() == CV_64FC2 && rows.cols == length_);
  switch (method_) {
    case Method::kDirect:
      cv::dft(rows, rows, cv::DFT_ROWS);
      break;
    case Method::kPrimeFactor:
      ApplyPrimeFactor(rows, scratch);
      break;
    case Method::kRader:
      ApplyRader(rows, scratch);
      break;
    case Method::kChirp:
      ApplyChirp(rows, scratch);
      break;
  }
}

void RowTransform::ApplyPrimeFactor(cv::Mat& rows, Scratch& scratch) const {
  const int q = inner_->length_;
  const int m = outer_->length_;
  cv::Mat& inner = scratch.first;
  inner.create(rows.rows * m, q, CV_64FC2);
  if (!scratch.inner) scratch.inner = std::make_unique<Scratch>();
  if (!scratch.outer) scratch.outer = std::make_unique<Scratch>();
  for (int r = 0; r < rows.rows; ++r) {
    const auto* x = rows.ptr<Complex>(r);
    auto* a = inner.ptr<Complex>(r * m);  // m rows of q, one after the other
    for (int i = 0; i < length_; ++i) a[i] = x[gather_[static_cast<std::size_t>(i)]];
  }
  inner_->Apply(inner, *scratch.inner);
  cv::Mat& outer = scratch.second;
  outer.create(rows.rows * q, m, CV_64FC2);
  for (int r = 0; r < rows.rows; ++r) {
    const auto* a = inner.ptr<Complex>(r * m);
    auto* b = outer.ptr<Complex>(r * q);
    for (int j1 = 0; j1 < m; ++j1) {
      for (int k2 = 0; k2 < q; ++k2) b[k2 * m + j1] = a[j1 * q + k2];
    }
  }
  outer_->Apply(outer, *scratch.outer);
  for (int r = 0; r < rows.rows; ++r) {
    const auto* b = outer.ptr<Complex>(r * q);
    auto* x = rows.ptr<Complex>(r);
    for (int i = 0; i < length_; ++i) x[scatter_[static_cast<std::size_t>(i)]] = b[i];
  }
}

void RowTransform::ConvolveWithKernel(cv::Mat& rows) const {
  cv::dft(rows, rows, cv::DFT_ROWS);
  MultiplyRows(rows, kernelSpectrum_);
  cv::dft(rows, rows, cv::DFT_ROWS | cv::DFT_INVERSE);
}

void RowTransform::ApplyRader(cv::Mat& rows, Scratch& scratch) const {
  cv::Mat& work = scratch.first;
  work.create(rows.rows, convolutionLength_, CV_64FC2);
  for (int r = 0; r < rows.rows; ++r) {
    const auto* x = rows.ptr<Complex>(r);
    auto* a = work.ptr<Complex>(r);
    for (int s = 0; s < convolutionLength_; ++s) a[s] = x[gather_[static_cast<std::size_t>(s)]];
  }
  ConvolveWithKernel(work);
  for (int r = 0; r < rows.rows; ++r) {
    auto* x = rows.ptr<Complex>(r);
    const auto* c = work.ptr<Complex>(r);
    const Complex first = x[0];
    Complex sum = first;
    for (int j = 1; j < length_; ++j) sum += x[j];
    x[0] = sum;
    for (int s = 0; s < convolutionLength_; ++s) {
      x[scatter_[static_cast<std::size_t>(s)]] = first + c[s];
    }
  }
}

void RowTransform::ApplyChirp(cv::Mat& rows, Scratch& scratch) const {
  cv::Mat& extended = scratch.first;
  extended.create(rows.rows, convolutionLength_, CV_64FC2);
  for (int r = 0; r < rows.rows; ++r) {
    const auto* x = rows.ptr<Complex>(r);
    auto* e = extended.ptr<Complex>(r);
    for (int j = 0; j < length_; ++j) e[j] = Times(x[j], chirp_[static_cast<std::size_t>(j)]);
    std::fill(e + length_, e + convolutionLength_, Complex());
  }
  ConvolveWithKernel(extended);
  for (int r = 0; r < rows.rows; ++r) {
    const auto* e = extended.ptr<Complex>(r);
    auto* x = rows.ptr<Complex>(r);
    for (int j = 0; j < length_; ++j) x[j] = Times(e[j], chirp_[static_cast<std::size_t>(j)]);
  }
}

}  // namespace tovrel
