// Discrete Fourier transforms of complex rows of any length, kLanes rows at a time: every step is
// the same for each row, so the rows sit side by side in memory and each step works on kLanes
// numbers at once, which the compiler turns into vector instructions. Four ways:
//   - mixed radix (Stockham, self-sorting): butterflies of 4, 2 and of the odd factors up to
//     127, small ones multiplied into one; an odd radix r costs about r operations per element,
//     so larger primes go another way;
//   - prime factor split (Good and Thomas): n = q * m with q a power of the largest prime and m
//     prime to it becomes m transforms of length q and q of length m, with no twiddle factors;
//   - Rader: a prime length p is a circular convolution of length p - 1;
//   - Bluestein: any length n is a convolution with a chirp on a length >= 2n - 1.
// Each way is picked by a cost model fitted to measurements.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tovrel {

class RowTransform {
 public:
  // The rows transformed together. A block of them holds element j of every row at
  // [j * kElement, (j + 1) * kElement): the kLanes real parts, then the kLanes imaginary parts.
  static constexpr int kLanes = 8;
  static constexpr int kElement = 2 * kLanes;

  enum class Method { kMixedRadix, kPrimeFactor, kRader, kChirp };

  // Working memory of Apply, kept by the caller so that calls after the first allocate nothing.
  struct Scratch {
    std::vector<double> first;
    std::vector<double> second;
    std::unique_ptr<Scratch> inner;
    std::unique_ptr<Scratch> outer;
  };

  // For rows of `length` (at least 1) complex numbers.
  explicit RowTransform(int length);

  // Replaces the kLanes rows of `block` (length * kElement doubles) by their forward transforms,
  // unscaled. Keeps no state but `scratch`: one RowTransform may be applied on several threads,
  // each with its own scratch.
  void Apply(double* block, Scratch& scratch) const;

  Method method() const { return method_; }

  // The model's price per element of transforming rows of `length`, in nanoseconds per row.
  static double Cost(int length);

 private:
  // One pass of the mixed radix transform: butterflies of `radix` on elements `span * stride`
  // apart, for `stride` neighbours each; its twiddle factors start at `twiddles` in twiddles_,
  // an odd radix's roots at `roots` in roots_.
  struct Stage {
    int radix;
    int span;
    int stride;
    std::size_t twiddles;
    std::size_t roots;
  };

  void ApplyMixedRadix(double* block, std::vector<double>& spare) const;
  void ApplyPrimeFactor(double* block, Scratch& scratch) const;
  // The circular convolution of `work` with the kernel whose spectrum kernelSpectrum_ holds, left
  // in reverse order: result j at (convolution length - j) mod that length.
  void ConvolveReversed(double* work, Scratch& scratch) const;
  void ApplyRader(double* block, Scratch& scratch) const;
  void ApplyChirp(double* block, Scratch& scratch) const;

  int length_;
  Method method_;
  // Mixed radix: the passes, their twiddle factors and each odd radix's cos and sin of
  // 2 pi t / radix for t < radix, all as (real, imaginary) pairs.
  std::vector<Stage> stages_;
  std::vector<double> twiddles_;
  std::vector<double> roots_;
  // Convolutions (Rader, Bluestein): their length's transform, and the kernel's spectrum scaled by
  // 1 / that length, so that a second forward transform is the inverse but for the order.
  std::shared_ptr<const RowTransform> convolution_;
  std::vector<double> kernelSpectrum_;
  // Bluestein: exp(-i pi j^2 / length) for j < length, as (real, imaginary) pairs.
  std::vector<double> chirp_;
  // Rader: the input element read into each place of the convolution, and the output element
  // that each of its (reversed) results goes to. Prime factor split: where each element of the
  // length-q transforms comes from, and where each element of the length-m transforms' results
  // goes.
  std::vector<int> gather_;
  std::vector<int> scatter_;
  // Prime factor split: the transforms of length q (inner) and m (outer).
  std::shared_ptr<const RowTransform> inner_;
  std::shared_ptr<const RowTransform> outer_;
};

}  // namespace tovrel
