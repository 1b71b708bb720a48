// The image step of L0 smoothing: the S minimising |S - R0|^2 + beta * |grad S - (h, v)|^2 is the
// solution of (1 + beta * (Dx^T Dx + Dy^T Dy)) S = R, with R = R0 + beta * (Dx^T h + Dy^T v) and
// Dx, Dy the circular forward differences along the rows and down the columns.
//
// Along the rows it takes Fourier transforms, which turn Dx^T Dx into a product by
// 2 - 2 cos(2 pi k / cols) at frequency k. Down the columns, Dy^T Dy is the circulant tridiagonal
// matrix (2 on the diagonal, -1 beside it, wrapping), so at each row frequency what is left is a
// cyclic tridiagonal system, solved exactly in one pass down and one pass up. The cost is about
// the same for every side length: row lengths with a large prime factor, for which OpenCV's
// transform is slow, go through Bluestein's chirp method on an efficient length instead.
#pragma once

#include <complex>
#include <opencv2/core.hpp>
#include <vector>

namespace tovrel {

class ImageStep {
 public:
  // For planes of `rows` by `cols` (both at least 1).
  ImageStep(int rows, int cols);

  // Overwrites `plane`, a continuous rows x cols CV_64FC1 matrix holding R, with S. Keeps no
  // state between calls: one ImageStep may solve different planes at the same time.
  void Solve(cv::Mat& plane, double beta) const;

  // Whether rows are transformed by Bluestein's method (they are otherwise by OpenCV directly).
  bool UsesChirp() const { return !chirp_.empty(); }

  // Whether the transposed problem, transforms down the columns, costs clearly less: when the
  // rows' length has a large prime factor and the columns' has not.
  static bool CheaperTransposed(int rows, int cols);

 private:
  void ForwardRows(cv::Mat& plane) const;
  void InverseRows(cv::Mat& plane) const;
  // The discrete Fourier transform of every row of `rows` (complex, cols_ long), in place.
  void TransformComplexRows(cv::Mat& rows) const;
  // out_j = in_j * chirp_j over a row of cols_ complex numbers; `in` may be `out`.
  void MultiplyByChirp(const double* in, double* out) const;
  void SolveColumns(cv::Mat& spectrum, double beta) const;

  int rows_;
  int cols_;
  bool packed_;  // rows are transformed in pairs, as the real and imaginary parts of one
  // Bluestein's method: exp(-i pi j^2 / cols) for j < cols, and the transform of its conjugate
  // laid out for a circular convolution of length chirpLength_. Empty when not used.
  std::vector<std::complex<double>> chirp_;
  cv::Mat chirpSpectrum_;
  int chirpLength_ = 0;
};

}  // namespace tovrel
