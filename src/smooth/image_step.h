// The image step of L0 smoothing: the S minimising |S - R0|^2 + beta * |grad S - (h, v)|^2 is the
// solution of (1 + beta * (Dx^T Dx + Dy^T Dy)) S = R, with R = R0 + beta * (Dx^T h + Dy^T v) and
// Dx, Dy the circular forward differences along the rows and down the columns.
//
// Along the rows it takes Fourier transforms, which turn Dx^T Dx into a product by
// 2 - 2 cos(2 pi k / cols) at frequency k. Down the columns, Dy^T Dy is the circulant tridiagonal
// matrix (2 on the diagonal, -1 beside it, wrapping), so at each row frequency what is left is a
// cyclic tridiagonal system, solved exactly in one pass down and one pass up. Even row lengths with
// no prime factor above 5 go through OpenCV's real transform, which is fast on them; the others
// through RowTransform, two rows as the real and imaginary parts of one complex row.
#pragma once

#include <opencv2/core.hpp>
#include <optional>

#include "row_transform.h"

namespace tovrel {

class ImageStep {
 public:
  // For planes of `rows` by `cols` (both at least 1).
  ImageStep(int rows, int cols);

  // Overwrites `plane`, a continuous rows x cols CV_64FC1 matrix holding R, with S. Keeps no
  // state between calls: one ImageStep may solve different planes at the same time.
  void Solve(cv::Mat& plane, double beta) const;

  // How the rows are transformed: none for OpenCV's real transform.
  std::optional<RowTransform::Method> RowMethod() const;

  // Whether the transposed problem, transforms down the columns, costs clearly less.
  static bool CheaperTransposed(int rows, int cols);

 private:
  template <class Pack, class Unpack>
  void TransformPairs(const Pack& pack, const Unpack& unpack) const;
  void ForwardRows(cv::Mat& plane) const;
  void InverseRows(cv::Mat& plane) const;
  void SolveColumns(cv::Mat& spectrum, double beta) const;

  int rows_;
  int cols_;
  std::optional<RowTransform> transform_;  // none when OpenCV's real transform does the rows
};

}  // namespace tovrel
