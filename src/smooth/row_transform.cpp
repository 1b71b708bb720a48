#include "row_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <utility>

namespace tovrel {
namespace {

constexpr int kLanes = RowTransform::kLanes;
constexpr int kElement = RowTransform::kElement;

// The largest odd radix of the butterflies; the stack holds their sums and differences.
constexpr int kLargestOddRadix = 127;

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

// One mixed radix pass per element, in nanoseconds, as measured: an odd radix past 5 costs a
// little more the larger it is.
double PassCost(int radix) {
  switch (radix) {
    case 2:
      return 0.55;
    case 3:
      return 0.79;
    case 4:
      return 0.27;
    case 5:
      return 0.74;
    default:
      return 0.48 + 0.028 * radix;
  }
}

// The radices of the mixed radix passes of n: 4 while it divides, then 2, then the odd primes,
// each multiplied into the one before while one pass of the product costs less than the two
// (9 for 3 3, 15 for 3 5, 25 for 5 5).
std::vector<int> Radices(int n) {
  std::vector<int> radices;
  const std::vector<int> factors = PrimeFactors(n);
  const auto twos = std::count(factors.begin(), factors.end(), 2);
  radices.insert(radices.end(), static_cast<std::size_t>(twos / 2), 4);
  if (twos % 2 == 1) radices.push_back(2);
  for (const int p : factors) {
    if (p == 2) continue;
    const int last = radices.empty() ? 2 : radices.back();
    if (last % 2 == 1 && last * p <= kLargestOddRadix &&
        PassCost(last * p) < PassCost(last) + PassCost(p)) {
      radices.back() *= p;
    } else {
      radices.push_back(p);
    }
  }
  return radices;
}

// The mixed radix transform per element, in nanoseconds: its passes and a little per row, or
// infinity for a prime factor past the largest odd radix.
double MixedRadixCost(int n) {
  double cost = 0.27;
  for (const int r : Radices(n)) {
    if (r > kLargestOddRadix) return std::numeric_limits<double>::infinity();
    cost += PassCost(r);
  }
  return cost;
}

// Gathering an element into a work buffer or scattering it back, and a product of complex numbers.
constexpr double kMoveCost = 0.25;
constexpr double kMultiplyCost = 0.3;

// Bluestein's convolution length: of those from 2n - 1 up to a power of 2 with no prime factor
// above 7, the cheapest in all.
int ChirpLength(int n) {
  int best = 1;
  while (best < 2 * n - 1) best *= 2;
  const auto sevenSmooth = [](int m) {
    for (const int p : {2, 3, 5, 7}) {
      while (m % p == 0) m /= p;
    }
    return m == 1;
  };
  for (int length = 2 * n - 1; length < best; ++length) {
    if (sevenSmooth(length) && MixedRadixCost(length) * length < MixedRadixCost(best) * best) {
      best = length;
    }
  }
  return best;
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
  Plan best{RowTransform::Method::kMixedRadix, MixedRadixCost(n)};
  if (n < 7) return best;
  const auto consider = [&best](RowTransform::Method method, double cost) {
    if (cost < best.cost) best = {method, cost};
  };
  // A convolution of `length` per element of n: two transforms, the products between them and
  // the moves in and out.
  const auto convolution = [n](int length, double transform) {
    return (2.0 * transform + kMultiplyCost + 2.0 * kMoveCost) * length / n;
  };
  const auto [q, m] = PrimePowerSplit(n);
  if (m > 1) {
    consider(RowTransform::Method::kPrimeFactor, Choose(q).cost + Choose(m).cost + 3 * kMoveCost);
  }
  if (q == n && PrimeFactors(n).size() == 1) {
    consider(RowTransform::Method::kRader, convolution(n - 1, Choose(n - 1).cost));
  }
  const int chirp = ChirpLength(n);
  consider(RowTransform::Method::kChirp,
           convolution(chirp, MixedRadixCost(chirp)) + 2.0 * kMultiplyCost);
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

// exp(-2 pi i k / n) as a (real, imaginary) pair appended to `to`; k is reduced first so that the
// angle stays exact.
void AppendRoot(std::int64_t k, std::int64_t n, std::vector<double>& to) {
  const double angle = 2.0 * CV_PI * static_cast<double>(k % n) / static_cast<double>(n);
  to.push_back(std::cos(angle));
  to.push_back(-std::sin(angle));
}

// The circular convolution's kernel (length pairs) replaced by its transform / length.
std::vector<double> KernelSpectrum(const std::vector<double>& kernel) {
  const int length = static_cast<int>(kernel.size() / 2);
  cv::Mat spectrum;
  cv::dft(cv::Mat(1, length, CV_64FC2, const_cast<double*>(kernel.data())), spectrum);
  spectrum /= static_cast<double>(length);
  return {spectrum.ptr<double>(0), spectrum.ptr<double>(0) + 2 * length};
}

double* Element(double* block, std::ptrdiff_t j) { return block + j * kElement; }
const double* Element(const double* block, std::ptrdiff_t j) { return block + j * kElement; }

void Copy(const double* from, double* to) { std::memcpy(to, from, sizeof(double) * kElement); }

// The butterflies are inlined into RunPass, whatever their size, to be compiled for its vector
// widths.
#define TOVREL_BUTTERFLY __attribute__((always_inline)) inline

// to = (re, im) * (wr, wi) on every lane; `to` may be where re and im are.
TOVREL_BUTTERFLY void Rotate(const double* re, const double* im, double wr, double wi, double* to) {
  double r[kLanes];
  double i[kLanes];
  std::memcpy(r, re, sizeof r);
  std::memcpy(i, im, sizeof i);
  for (int l = 0; l < kLanes; ++l) {
    to[l] = r[l] * wr - i[l] * wi;
    to[kLanes + l] = r[l] * wi + i[l] * wr;
  }
}

// Every element of a block times the complex number `by` holds for it (pairs).
void MultiplyElements(double* block, int length, const double* by) {
  for (int j = 0; j < length; ++j) {
    double* e = Element(block, j);
    Rotate(e, e + kLanes, by[2 * j], by[2 * j + 1], e);
  }
}

// A Stockham pass of radix r over a row of n = r * span * stride: for p < span and q < stride,
// y[q + stride (r p + k)] = w^(p k) * sum over j of x[q + stride (p + span j)] e^(-2 pi i j k / r),
// w = e^(-2 pi i / (r span)). Each pass leaves the results in order for the next.
struct Pass {
  int span;
  int stride;
  const double* twiddles;  // w^(p k) for k = 1 .. r - 1, per p
  const double* __restrict x;
  double* __restrict y;

  const double* In(int p, int q, int j) const {
    return Element(x, q + static_cast<std::ptrdiff_t>(stride) * (p + span * j));
  }
  double* Out(int p, int q, int k, int radix) const {
    return Element(y, q + static_cast<std::ptrdiff_t>(stride) * (radix * p + k));
  }
};

TOVREL_BUTTERFLY void Radix2(const Pass& pass) {
  double d[kElement];
  for (int p = 0; p < pass.span; ++p) {
    const double* w = pass.twiddles + 2 * p;
    for (int q = 0; q < pass.stride; ++q) {
      const double* a = pass.In(p, q, 0);
      const double* b = pass.In(p, q, 1);
      double* sum = pass.Out(p, q, 0, 2);
      for (int l = 0; l < kElement; ++l) {
        sum[l] = a[l] + b[l];
        d[l] = a[l] - b[l];
      }
      Rotate(d, d + kLanes, w[0], w[1], pass.Out(p, q, 1, 2));
    }
  }
}

TOVREL_BUTTERFLY void Radix4(const Pass& pass) {
  double t[3][kElement];
  for (int p = 0; p < pass.span; ++p) {
    const double* w = pass.twiddles + 6 * p;
    for (int q = 0; q < pass.stride; ++q) {
      const double* a0 = pass.In(p, q, 0);
      const double* a1 = pass.In(p, q, 1);
      const double* a2 = pass.In(p, q, 2);
      const double* a3 = pass.In(p, q, 3);
      double* y0 = pass.Out(p, q, 0, 4);
      for (int l = 0; l < kLanes; ++l) {
        const int i = kLanes + l;
        const double s02r = a0[l] + a2[l], s02i = a0[i] + a2[i];
        const double d02r = a0[l] - a2[l], d02i = a0[i] - a2[i];
        const double s13r = a1[l] + a3[l], s13i = a1[i] + a3[i];
        const double d13r = a1[l] - a3[l], d13i = a1[i] - a3[i];
        y0[l] = s02r + s13r;
        y0[i] = s02i + s13i;
        // -i (a1 - a3) joins a0 - a2 at k = 1 and leaves it at k = 3.
        t[0][l] = d02r + d13i;
        t[0][i] = d02i - d13r;
        t[1][l] = s02r - s13r;
        t[1][i] = s02i - s13i;
        t[2][l] = d02r - d13i;
        t[2][i] = d02i + d13r;
      }
      for (int k = 1; k < 4; ++k) {
        Rotate(t[k - 1], t[k - 1] + kLanes, w[2 * k - 2], w[2 * k - 1], pass.Out(p, q, k, 4));
      }
    }
  }
}

// An odd radix r: with s_j = a_j + a_(r-j) and d_j = a_j - a_(r-j),
// y_k = a_0 + sum of cos(2 pi j k / r) s_j - i sin(2 pi j k / r) d_j and y_(r-k) the same with
// + i, for k and j from 1 to (r - 1) / 2. (Copies with r fixed at compile time ran no faster.)
TOVREL_BUTTERFLY void OddRadix(const Pass& pass, int r, const double* roots) {
  const int half = r / 2;
  double sums[kLargestOddRadix / 2][kElement];
  double differences[kLargestOddRadix / 2][kElement];
  double t[kElement];
  double u[kElement];
  for (int p = 0; p < pass.span; ++p) {
    const double* w = pass.twiddles + 2 * (r - 1) * p;
    for (int q = 0; q < pass.stride; ++q) {
      const double* a0 = pass.In(p, q, 0);
      double* y0 = pass.Out(p, q, 0, r);
      std::memcpy(y0, a0, sizeof(double) * kElement);
      for (int j = 1; j <= half; ++j) {
        const double* a = pass.In(p, q, j);
        const double* b = pass.In(p, q, r - j);
        for (int l = 0; l < kElement; ++l) {
          sums[j - 1][l] = a[l] + b[l];
          differences[j - 1][l] = a[l] - b[l];
          y0[l] += sums[j - 1][l];
        }
      }
      for (int k = 1; k <= half; ++k) {
        std::memcpy(t, a0, sizeof(double) * kElement);
        std::fill(u, u + kElement, 0.0);
        for (int j = 1, jk = k; j <= half; ++j, jk = jk + k < r ? jk + k : jk + k - r) {
          const double c = roots[2 * jk];
          const double s = roots[2 * jk + 1];
          for (int l = 0; l < kElement; ++l) {
            t[l] += c * sums[j - 1][l];
            u[l] += s * differences[j - 1][l];
          }
        }
        // y_k = t - i u and y_(r-k) = t + i u.
        double plus[kElement];
        double minus[kElement];
        for (int l = 0; l < kLanes; ++l) {
          const int i = kLanes + l;
          minus[l] = t[l] + u[i];
          minus[i] = t[i] - u[l];
          plus[l] = t[l] - u[i];
          plus[i] = t[i] + u[l];
        }
        Rotate(minus, minus + kLanes, w[2 * k - 2], w[2 * k - 1], pass.Out(p, q, k, r));
        Rotate(plus, plus + kLanes, w[2 * (r - k) - 2], w[2 * (r - k) - 1],
               pass.Out(p, q, r - k, r));
      }
    }
  }
}

// Compiled for each vector width too, and picked by the processor at load time: the butterflies
// gain most from wide vectors, and without fused multiply-adds each width rounds the same way.
__attribute__((target_clones("avx512f", "avx2", "default"))) void RunPass(const Pass& pass,
                                                                          int radix,
                                                                          const double* roots) {
  switch (radix) {
    case 2:
      return Radix2(pass);
    case 4:
      return Radix4(pass);
    default:
      return OddRadix(pass, radix, roots);
  }
}

}  // namespace

double RowTransform::Cost(int length) { return Choose(length).cost; }

RowTransform::RowTransform(int length) : length_(length), method_(Choose(length).method) {
  CV_Assert(length >= 1);
  const auto n = static_cast<std::int64_t>(length);
  switch (method_) {
    case Method::kMixedRadix: {
      int stride = 1;
      for (const int r : Radices(length)) {
        const int span = length / stride / r;
        stages_.push_back({r, span, stride, twiddles_.size(), roots_.size()});
        for (int p = 0; p < span; ++p) {
          for (int k = 1; k < r; ++k) AppendRoot(p * k, r * span, twiddles_);
        }
        // sin(2 pi t / r), positive: the butterflies subtract it.
        for (int t = 0; r % 2 == 1 && t < r; ++t) {
          AppendRoot(t, r, roots_);
          roots_.back() = -roots_.back();
        }
        stride *= r;
      }
      break;
    }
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
      const int c = length - 1;
      convolution_ = std::make_shared<const RowTransform>(c);
      const int g = PrimitiveRoot(length);
      const auto inverse = static_cast<int>(PowerModulo(g, n - 2, n));
      gather_.resize(static_cast<std::size_t>(c));
      scatter_.resize(static_cast<std::size_t>(c));
      std::vector<double> kernel;
      std::int64_t up = 1;
      std::int64_t down = 1;
      for (int s = 0; s < c; ++s) {
        gather_[static_cast<std::size_t>(s)] = static_cast<int>(up);
        scatter_[static_cast<std::size_t>((c - s) % c)] = static_cast<int>(down);
        AppendRoot(down, n, kernel);
        up = up * g % n;
        down = down * inverse % n;
      }
      kernelSpectrum_ = KernelSpectrum(kernel);
      break;
    }
    case Method::kChirp: {
      // X_k = w_k * sum_j (x_j w_j) conj(w_(k - j)), w_j = exp(-i pi j^2 / n): a convolution with
      // the conjugate chirp, circular on a length >= 2n - 1 without wrapping.
      const int c = ChirpLength(length);
      convolution_ = std::make_shared<const RowTransform>(c);
      std::vector<double> kernel(2 * static_cast<std::size_t>(c), 0.0);
      for (std::int64_t j = 0; j < n; ++j) {
        AppendRoot(j * j, 2 * n, chirp_);
        const double re = chirp_[static_cast<std::size_t>(2 * j)];
        const double im = -chirp_[static_cast<std::size_t>(2 * j + 1)];
        for (const std::int64_t at : {j, (c - j) % c}) {
          kernel[static_cast<std::size_t>(2 * at)] = re;
          kernel[static_cast<std::size_t>(2 * at + 1)] = im;
        }
      }
      kernelSpectrum_ = KernelSpectrum(kernel);
      break;
    }
  }
}

void RowTransform::Apply(double* block, Scratch& scratch) const {
  switch (method_) {
    case Method::kMixedRadix:
      ApplyMixedRadix(block, scratch.first);
      break;
    case Method::kPrimeFactor:
      ApplyPrimeFactor(block, scratch);
      break;
    case Method::kRader:
      ApplyRader(block, scratch);
      break;
    case Method::kChirp:
      ApplyChirp(block, scratch);
      break;
  }
}

// The passes go back and forth between the block and `spare`, starting so that the last one
// writes into the block.
void RowTransform::ApplyMixedRadix(double* block, std::vector<double>& spare) const {
  spare.resize(static_cast<std::size_t>(length_) * kElement);
  double* from = block;
  double* to = spare.data();
  if (stages_.size() % 2 == 1) {
    std::copy(block, block + spare.size(), spare.data());
    std::swap(from, to);
  }
  for (const Stage& stage : stages_) {
    RunPass({stage.span, stage.stride, twiddles_.data() + stage.twiddles, from, to}, stage.radix,
            roots_.data() + stage.roots);
    std::swap(from, to);
  }
}

void RowTransform::ApplyPrimeFactor(double* block, Scratch& scratch) const {
  const int q = inner_->length_;
  const int m = outer_->length_;
  const auto size = static_cast<std::size_t>(length_) * kElement;
  if (!scratch.inner) scratch.inner = std::make_unique<Scratch>();
  if (!scratch.outer) scratch.outer = std::make_unique<Scratch>();
  std::vector<double>& inner = scratch.first;  // m rows of q, one after the other
  inner.resize(size);
  for (int i = 0; i < length_; ++i) {
    Copy(Element(block, gather_[static_cast<std::size_t>(i)]), Element(inner.data(), i));
  }
  for (int j1 = 0; j1 < m; ++j1) inner_->Apply(Element(inner.data(), j1 * q), *scratch.inner);
  std::vector<double>& outer = scratch.second;  // q rows of m
  outer.resize(size);
  for (int j1 = 0; j1 < m; ++j1) {
    for (int k2 = 0; k2 < q; ++k2) {
      Copy(Element(inner.data(), j1 * q + k2), Element(outer.data(), k2 * m + j1));
    }
  }
  for (int k2 = 0; k2 < q; ++k2) outer_->Apply(Element(outer.data(), k2 * m), *scratch.outer);
  for (int i = 0; i < length_; ++i) {
    Copy(Element(outer.data(), i), Element(block, scatter_[static_cast<std::size_t>(i)]));
  }
}

void RowTransform::ConvolveReversed(double* work, Scratch& scratch) const {
  if (!scratch.inner) scratch.inner = std::make_unique<Scratch>();
  convolution_->Apply(work, *scratch.inner);
  MultiplyElements(work, convolution_->length_, kernelSpectrum_.data());
  convolution_->Apply(work, *scratch.inner);
}

void RowTransform::ApplyRader(double* block, Scratch& scratch) const {
  const int c = convolution_->length_;
  std::vector<double>& work = scratch.first;
  work.resize(static_cast<std::size_t>(c) * kElement);
  double first[kElement];
  double sum[kElement];
  Copy(block, first);
  Copy(block, sum);
  for (int s = 0; s < c; ++s) {
    const double* x = Element(block, gather_[static_cast<std::size_t>(s)]);
    Copy(x, Element(work.data(), s));
    for (int l = 0; l < kElement; ++l) sum[l] += x[l];
  }
  ConvolveReversed(work.data(), scratch);
  Copy(sum, block);
  for (int s = 0; s < c; ++s) {
    const double* v = Element(work.data(), s);
    double* x = Element(block, scatter_[static_cast<std::size_t>(s)]);
    for (int l = 0; l < kElement; ++l) x[l] = first[l] + v[l];
  }
}

void RowTransform::ApplyChirp(double* block, Scratch& scratch) const {
  const int c = convolution_->length_;
  std::vector<double>& work = scratch.first;
  work.resize(static_cast<std::size_t>(c) * kElement);
  std::copy(block, block + static_cast<std::ptrdiff_t>(length_) * kElement, work.data());
  MultiplyElements(work.data(), length_, chirp_.data());
  std::fill(work.begin() + static_cast<std::ptrdiff_t>(length_) * kElement, work.end(), 0.0);
  ConvolveReversed(work.data(), scratch);
  for (int j = 0; j < length_; ++j) {
    const double* v = Element(work.data(), (c - j) % c);
    Rotate(v, v + kLanes, chirp_[2 * static_cast<std::size_t>(j)],
           chirp_[2 * static_cast<std::size_t>(j) + 1], Element(block, j));
  }
}

}  // namespace tovrel
