// Each way of transforming rows against OpenCV's own transform of the same rows, on lengths that
// pick each way, each radix of the butterflies and the nestings of one way in another.
#include "row_transform.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

namespace tovrel {
namespace {

constexpr int kLanes = RowTransform::kLanes;
constexpr int kElement = RowTransform::kElement;

// The kLanes rows of `rows` (CV_64FC2) as a block, and back.
std::vector<double> Block(const cv::Mat& rows) {
  std::vector<double> block(static_cast<std::size_t>(rows.cols) * kElement);
  for (int l = 0; l < kLanes; ++l) {
    for (int j = 0; j < rows.cols; ++j) {
      const auto z = rows.at<cv::Vec2d>(l, j);
      block[static_cast<std::size_t>(j * kElement + l)] = z[0];
      block[static_cast<std::size_t>(j * kElement + kLanes + l)] = z[1];
    }
  }
  return block;
}

cv::Mat Rows(const std::vector<double>& block, int length) {
  cv::Mat rows(kLanes, length, CV_64FC2);
  for (int l = 0; l < kLanes; ++l) {
    for (int j = 0; j < length; ++j) {
      rows.at<cv::Vec2d>(l, j) = {block[static_cast<std::size_t>(j * kElement + l)],
                                  block[static_cast<std::size_t>(j * kElement + kLanes + l)]};
    }
  }
  return rows;
}

TEST(RowTransform, MatchesTheDirectTransform) {
  using Method = RowTransform::Method;
  constexpr Method kMixedRadix = Method::kMixedRadix, kPrimeFactor = Method::kPrimeFactor,
                   kRader = Method::kRader, kChirp = Method::kChirp;
  // Each radix alone, then together (2310 = 2 3 5 7 11, 15912 = 8 9 13 17, 4272 = 16 3 89): 4,
  // 2, odd primes up to the largest and their products (225 = 9 25, 1215 = 15 81). Primes past
  // it by Rader, whose convolution is mixed radix or a split; Bluestein for primes whose p - 1 is
  // awkward and for powers of the large ones (131^2); splits of a large prime's power off the
  // rest.
  const struct {
    int length;
    Method method;
  } cases[] = {
      {1, kMixedRadix},     {2, kMixedRadix},    {4, kMixedRadix},     {3, kMixedRadix},
      {5, kMixedRadix},     {7, kMixedRadix},    {9, kMixedRadix},     {11, kMixedRadix},
      {17, kMixedRadix},    {127, kMixedRadix},  {225, kMixedRadix},   {1215, kMixedRadix},
      {1024, kMixedRadix},  {2310, kMixedRadix}, {15912, kMixedRadix}, {4272, kMixedRadix},
      {131, kRader},        {1009, kRader},      {1999, kRader},       {2003, kRader},
      {263, kChirp},        {17161, kChirp},     {262, kPrimeFactor},  {866, kPrimeFactor},
      {3088, kPrimeFactor},
  };
  cv::RNG rng(11);
  for (const auto& c : cases) {
    const RowTransform transform(c.length);
    EXPECT_EQ(transform.method(), c.method) << c.length;
    cv::Mat rows(kLanes, c.length, CV_64FC2);
    rng.fill(rows, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat expected;
    cv::dft(rows, expected, cv::DFT_ROWS);
    RowTransform::Scratch scratch;
    // Twice on one scratch: what the first call leaves in it must not reach the second's result.
    cv::Mat other(kLanes, c.length, CV_64FC2);
    rng.fill(other, cv::RNG::UNIFORM, -1.0, 1.0);
    std::vector<double> block = Block(other);
    transform.Apply(block.data(), scratch);
    block = Block(rows);
    transform.Apply(block.data(), scratch);
    EXPECT_LE(cv::norm(Rows(block, c.length), expected, cv::NORM_INF), 1e-9 * c.length) << c.length;
  }
}

}  // namespace
}  // namespace tovrel
