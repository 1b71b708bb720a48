// The image step against a dense solve of the same linear system, on sides that take each way of
// transforming the rows (OpenCV's real transform, complex rows in pairs, RowTransform's ways) and
// the shortest columns, where the circular wrap decides everything.
#include "image_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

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
  constexpr Method kDirect = Method::kDirect, kPrimeFactor = Method::kPrimeFactor,
                   kRader = Method::kRader, kChirp = Method::kChirp;
  const struct {
    int rows;
    int cols;
    RowTransform::Method method;
  } cases[] = {
      {1, 1, kDirect},        {1, 2, kDirect},  {2, 1, kDirect},  {2, 2, kDirect},
      {7, 11, kDirect},       {11, 7, kDirect}, {1, 13, kDirect}, {13, 1, kDirect},
      {6, 5, kDirect},        {5, 6, kDirect},  {3, 97, kRader},  {4, 101, kRader},
      {3, 194, kPrimeFactor}, {1, 97, kRader},  {97, 3, kDirect}, {2, 149, kChirp},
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
