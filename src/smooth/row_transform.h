// Discrete Fourier transforms of complex rows of any length at a cost near that of a length with
// only small prime factors. OpenCV's transform spends about p per element on each prime factor p,
// so a length with a large prime factor is split or turned into convolutions instead:
//   - prime factor split (Good and Thomas): n = q * m with q a power of the largest prime and m
//     prime to it becomes m transforms of length q and q of length m, with no twiddle factors;
//   - Rader: a prime length p is a circular convolution of length p - 1, by OpenCV's transform;
//   - Bluestein: any length n is a convolution with a chirp on an efficient length >= 2n - 1.
// Each way is picked by a cost model of OpenCV's transform fitted to measurements.
#pragma once

#include <complex>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

namespace tovrel {

class RowTransform {
 public:
  enum class Method { kDirect, kPrimeFactor, kRader, kChirp };

  // Working memory of Apply, kept by the caller so that calls after the first allocate nothing
  // (fresh pages cost the kernel more than the transform here).
  struct Scratch {
    cv::Mat first;
    cv::Mat second;
    std::unique_ptr<Scratch> inner;
    std::unique_ptr<Scratch> outer;
  };

  // For rows of `length` (at least 1) complex numbers.
  explicit RowTransform(int length);

  // Replaces every row of `rows`, a CV_64FC2 matrix of `length` columns, by its forward
  // transform, unscaled. Keeps no state but `scratch`: one RowTransform may be applied on several
  // threads, each with its own scratch.
  void Apply(cv::Mat& rows, Scratch& scratch) const;

  Method method() const { return method_; }

  // The model's price per element of transforming rows of `length`, in nanoseconds.
  static double Cost(int length);

 private:
  void ApplyPrimeFactor(cv::Mat& rows, Scratch& scratch) const;
  // Each row's circular convolution with the kernel whose spectrum kernelSpectrum_ holds.
  void ConvolveWithKernel(cv::Mat& rows) const;
  void ApplyRader(cv::Mat& rows, Scratch& scratch) const;
  void ApplyChirp(cv::Mat& rows, Scratch& scratch) const;

  int length_;
  Method method_;
  // Convolutions (Rader, Bluestein): their circular length, and the kernel's transform scaled by
  // 1 / that length so that the inverse needs no scaling pass.
  int convolutionLength_ = 0;
  cv::Mat kernelSpectrum_;
  // Bluestein: exp(-i pi j^2 / length) for j < length.
  std::vector<std::complex<double>> chirp_;
  // Rader: the input index read into each place of the convolution, and the output index each of
  // its results goes to. Prime factor split: where each element of the length-q transforms comes
  // from, and where each element of the length-m transforms' results goes.
  std::vector<int> gather_;
  std::vector<int> scatter_;
  // Prime factor split: the transforms of length q (inner) and m (outer).
  std::shared_ptr<const RowTransform> inner_;
  std::shared_ptr<const RowTransform> outer_;
};

}  // namespace tovrel
