// Each way of transforming rows against OpenCV's own transform of the same rows, on lengths that
// pick each way and the nestings of one in another.
#include "row_transform.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace tovrel {
namespace {

TEST(RowTransform, MatchesTheDirectTransform) {
  using Method = RowTransform::Method;
  const struct {
    int length;
    Method method;
  } cases[] = {
      {1, Method::kDirect},    {2, Method::kDirect},         {7, Method::kDirect},
      {1024, Method::kDirect}, {97, Method::kRader},         {1009, Method::kRader},
      {149, Method::kChirp},   {7921, Method::kChirp},       {194, Method::kPrimeFactor},
      {298, Method::kChirp},   {3088, Method::kPrimeFactor}, {4272, Method::kPrimeFactor},
  };
  cv::RNG rng(11);
  for (const auto& c : cases) {
    const RowTransform transform(c.length);
    EXPECT_EQ(transform.method(), c.method) << c.length;
    cv::Mat rows(3, c.length, CV_64FC2);
    rng.fill(rows, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat expected;
    cv::dft(rows, expected, cv::DFT_ROWS);
    RowTransform::Scratch scratch;
    // Twice on one scratch: what the first call leaves in it must not reach the second's result.
    cv::Mat other(2, c.length, CV_64FC2);
    rng.fill(other, cv::RNG::UNIFORM, -1.0, 1.0);
    transform.Apply(other, scratch);
    transform.Apply(rows, scratch);
    EXPECT_LE(cv::norm(rows, expected, cv::NORM_INF), 1e-9 * c.length) << c.length;
  }
}

}  // namespace
}  // namespace tovrel
