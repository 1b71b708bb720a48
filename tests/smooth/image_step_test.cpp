// The image step against a dense solve of the same linear system, on sides that take each way of
// transforming the rows (OpenCV's real transform, complex rows in pairs, RowTransform's ways) and
// the shortest columns, where the circular wrap decides everything.
#include "image_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <optional>

namespace tovrel {
namespace {

// (1 + beta * (Dx^T Dx + Dy^T Dy)) S = R solved densely, Dx and Dy written out as matrices of
// circular forward differences over the pixels in row order.
cv::Mat DenseSolve(const cv::Mat& r, double beta) {
  const int rows = r.rows;
  const int cols = r.cols;
  const int n = rows * cols;
  cv::Mat dx = cv::Mat::zeros(n, n, CV_64F);
  cv::Mat dy = cv::Mat::zeros(n, n, CV_64F);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const int here = y * cols + x;
      dx.at<double>(here, y * cols + (x + 1) % cols) += 1.0;
      dx.at<double>(here, here) -= 1.0;
      dy.at<double>(here, (y + 1) % rows * cols + x) += 1.0;
      dy.at<double>(here, here) -= 1.0;
    }
  }
  const cv::Mat a = cv::Mat::eye(n, n, CV_64F) + beta * (dx.t() * dx + dy.t() * dy);
  cv::Mat s;
  cv::solve(a, r.reshape(1, n), s, cv::DECOMP_CHOLESKY);
  return s.reshape(1, rows);
}

TEST(ImageStep, SolvesTheCircularSystemExactly) {
  using Method = RowTransform::Method;
  constexpr std::optional<Method> kOpenCv;
  constexpr Method kMixedRadix = Method::kMixedRadix, kPrimeFactor = Method::kPrimeFactor,
                   kRader = Method::kRader, kChirp = Method::kChirp;
  // The last: more row pairs than one block holds, the last block part full.
  const struct {
    int rows;
    int cols;
    std::optional<Method> method;
  } cases[] = {
      {1, 1, kMixedRadix},    {1, 2, kOpenCv},      {2, 1, kMixedRadix},  {2, 2, kOpenCv},
      {7, 11, kMixedRadix},   {11, 7, kMixedRadix}, {1, 13, kMixedRadix}, {13, 1, kMixedRadix},
      {6, 5, kMixedRadix},    {5, 6, kOpenCv},      {3, 97, kMixedRadix}, {3, 131, kRader},
      {2, 262, kPrimeFactor}, {1, 131, kRader},     {97, 3, kMixedRadix}, {2, 263, kChirp},
      {37, 11, kMixedRadix},
  };
  cv::RNG rng(5);
  for (const auto& c : cases) {
    const ImageStep step(c.rows, c.cols);
    EXPECT_EQ(step.RowMethod(), c.method) << c.rows << "x" << c.cols;
    for (const double beta : {0.04, 3.0, 8e4}) {
      cv::Mat r(c.rows, c.cols, CV_64F);
      rng.fill(r, cv::RNG::UNIFORM, -1.0, 2.0);
      const cv::Mat expected = DenseSolve(r, beta);
      cv::Mat s = r.clone();
      step.Solve(s, beta);
      double largest = 0.0;
      cv::minMaxLoc(cv::abs(s - expected), nullptr, &largest);
      EXPECT_LE(largest, 1e-9) << c.rows << "x" << c.cols << ", beta " << beta;
    }
  }
}

TEST(ImageStep, TransposesOnlyForAClearlyCheaperColumnLength) {
  EXPECT_TRUE(ImageStep::CheaperTransposed(4, 97));
  EXPECT_TRUE(ImageStep::CheaperTransposed(2048, 2003));
  EXPECT_FALSE(ImageStep::CheaperTransposed(97, 4));
  EXPECT_FALSE(ImageStep::CheaperTransposed(1000, 2000));
  EXPECT_FALSE(ImageStep::CheaperTransposed(2000, 2000));
}

}  // namespace
}  // namespace tovrel
