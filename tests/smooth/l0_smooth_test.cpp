// L0 smoothing: against the published method's own results on bundled photos, against a plain
// transcription of the method on small images, and on fixtures built so that the boundary rule,
// the threshold rule and the schedule of beta each decide the outcome.
#include "l0_smooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrel {
namespace {

// The largest difference between two 8-bit images, in levels.
double LargestDifference(const cv::Mat& a, const cv::Mat& b) {
  EXPECT_EQ(a.size(), b.size());
  EXPECT_EQ(a.type(), b.type());
  cv::Mat difference;
  cv::absdiff(a.reshape(1), b.reshape(1), difference);
  double largest = 0.0;
  cv::minMaxLoc(difference, nullptr, &largest);
  return largest;
}

// The published method step by step on whole arrays with full complex spectra: the difference
// filters' transfer functions taken from the transforms of the filters themselves, the right-hand
// side added in the frequency domain, a complex division.
cv::Mat PlainL0(const cv::Mat& image, double lambda, double kappa) {
  const int rows = image.rows;
  const int cols = image.cols;
  const int channels = image.channels();
  cv::Mat input;
  image.convertTo(input, CV_64F, 1.0 / 255.0);
  std::vector<cv::Mat> i;
  cv::split(input, i);
  std::vector<cv::Mat> s = i;

  // h(y, x) = S(y, x + 1) - S(y, x), circular, as a correlation; its transfer function's power.
  cv::Mat kernelX = cv::Mat::zeros(rows, cols, CV_64F);
  cv::Mat kernelY = cv::Mat::zeros(rows, cols, CV_64F);
  kernelX.at<double>(0, 0) -= 1.0;
  kernelX.at<double>(0, cols - 1) += 1.0;
  kernelY.at<double>(0, 0) -= 1.0;
  kernelY.at<double>(rows - 1, 0) += 1.0;
  cv::Mat otfX, otfY, powerX, powerY;
  cv::dft(kernelX, otfX, cv::DFT_COMPLEX_OUTPUT);
  cv::dft(kernelY, otfY, cv::DFT_COMPLEX_OUTPUT);
  cv::mulSpectrums(otfX, otfX, powerX, 0, true);
  cv::mulSpectrums(otfY, otfY, powerY, 0, true);
  std::vector<cv::Mat> spectrumI(static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) cv::dft(i[c], spectrumI[c], cv::DFT_COMPLEX_OUTPUT);

  for (double beta = 2.0 * lambda; beta < 1e5; beta *= kappa) {
    std::vector<cv::Mat> h(static_cast<size_t>(channels)), v(h);
    cv::Mat sum = cv::Mat::zeros(rows, cols, CV_64F);
    for (int c = 0; c < channels; ++c) {
      h[c].create(rows, cols, CV_64F);
      v[c].create(rows, cols, CV_64F);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
          const double here = s[c].at<double>(y, x);
          h[c].at<double>(y, x) = s[c].at<double>(y, (x + 1) % cols) - here;
          v[c].at<double>(y, x) = s[c].at<double>((y + 1) % rows, x) - here;
          sum.at<double>(y, x) += h[c].at<double>(y, x) * h[c].at<double>(y, x) +
                                  v[c].at<double>(y, x) * v[c].at<double>(y, x);
        }
      }
    }
    for (int c = 0; c < channels; ++c) {
      h[c].setTo(0.0, sum < lambda / beta);
      v[c].setTo(0.0, sum < lambda / beta);
      cv::Mat divergence(rows, cols, CV_64F);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
          divergence.at<double>(y, x) =
              (h[c].at<double>(y, (x + cols - 1) % cols) - h[c].at<double>(y, x)) +
              (v[c].at<double>((y + rows - 1) % rows, x) - v[c].at<double>(y, x));
        }
      }
      cv::Mat spectrum;
      cv::dft(divergence, spectrum, cv::DFT_COMPLEX_OUTPUT);
      spectrum = spectrumI[c] + beta * spectrum;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
          const double denominator =
              1.0 + beta * (powerX.at<cv::Vec2d>(y, x)[0] + powerY.at<cv::Vec2d>(y, x)[0]);
          spectrum.at<cv::Vec2d>(y, x) /= denominator;
        }
      }
      cv::dft(spectrum, s[c], cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    }
  }
  cv::Mat merged, result;
  cv::merge(s, merged);
  merged.convertTo(result, image.type(), 255.0);
  return result;
}

// Flat blocks of random colours with noise on them: edges of every height, some kept.
cv::Mat BlocksAndNoise(int rows, int cols, int channels, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat image(rows, cols, CV_8UC(channels));
  const int blockRows = std::max(1, rows / 2);
  const int blockCols = std::max(1, cols / 3);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      cv::RNG block(seed * 977u + static_cast<uint64_t>(y / blockRows * 7 + x / blockCols));
      for (int c = 0; c < channels; ++c) {
        const int value = block.uniform(0, 256) + rng.uniform(-12, 13);
        image.ptr<uchar>(y)[x * channels + c] = cv::saturate_cast<uchar>(value);
      }
    }
  }
  return image;
}

TEST(L0Smooth, MatchesThePublishedResultsOfTheBundledPhotos) {
  // Made by a float64 port of the published method with lambda 0.02 and kappa 2.
  for (const char* pair : {"tiny", "row", "column"}) {
    const std::string folder = std::string(TOVREL_FIXTURES) + "/" + pair + "/";
    const cv::Mat ori = cv::imread(folder + "ori.png", cv::IMREAD_UNCHANGED);
    const cv::Mat expected = cv::imread(folder + "smooth.png", cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(ori.empty()) << folder;
    EXPECT_LE(LargestDifference(L0Smooth(ori), expected), 1.0) << pair;
  }
}

TEST(L0Smooth, MatchesAPlainTranscriptionOfTheMethod) {
  // Odd and even sides (the packed spectra differ), single rows, columns and pixels, grey and
  // colour, several weights.
  const cv::Size sizes[] = {{1, 1}, {6, 1}, {1, 7}, {2, 2}, {7, 5}, {6, 4}, {9, 8}, {12, 10}};
  const struct {
    double lambda;
    double kappa;
  } weights[] = {{0.02, 2.0}, {0.005, 1.5}, {0.1, 3.0}};
  uint64_t seed = 1;
  for (const cv::Size& size : sizes) {
    for (const int channels : {1, 3}) {
      for (const auto& [lambda, kappa] : weights) {
        const cv::Mat image = BlocksAndNoise(size.height, size.width, channels, ++seed);
        EXPECT_LE(LargestDifference(L0Smooth(image, lambda, kappa), PlainL0(image, lambda, kappa)),
                  1.0)
            << size << " with " << channels << " channel(s), lambda " << lambda << ", kappa "
            << kappa;
      }
    }
  }
}

TEST(L0Smooth, MatchesAPlainTranscriptionOnAwkwardSides) {
  // Prime sides, worked as they are or transposed, with rows through OpenCV's transform or
  // RowTransform's butterflies (97 and 101): the same to the last level.
  const cv::Size sizes[] = {{11, 7}, {7, 11}, {13, 1},   {1, 13}, {2, 2},
                            {97, 4}, {4, 97}, {97, 101}, {194, 5}};
  uint64_t seed = 100;
  for (const cv::Size& size : sizes) {
    for (const int channels : {1, 3}) {
      const cv::Mat image = BlocksAndNoise(size.height, size.width, channels, ++seed);
      EXPECT_EQ(LargestDifference(L0Smooth(image), PlainL0(image, 0.02, 2.0)), 0.0)
          << size << " with " << channels << " channel(s)";
    }
  }
}

// A row of 8 pixels, two flat halves `step` levels apart.
cv::Mat TwoHalves(int step, int channels) {
  cv::Mat row(1, 8, CV_8UC(channels), cv::Scalar::all(100));
  row.colRange(4, 8).setTo(cv::Scalar::all(100 + step));
  return row;
}

// A row of 8 pixels of one channel, halves `left` and `right`.
cv::Mat Halves(int left, int right) {
  cv::Mat row(1, 8, CV_8UC1, cv::Scalar(left));
  row.colRange(4, 8).setTo(cv::Scalar(right));
  return row;
}

TEST(L0Smooth, TheImageWrapsAround) {
  // Read circularly, the row has a second edge between its ends, just like the one in the
  // middle: both halves stay flat and move alike towards their mean. Without the wrap, the solver
  // blurs across the ends.
  EXPECT_EQ(LargestDifference(L0Smooth(TwoHalves(70, 1)), Halves(102, 168)), 0.0);
  // The same along the other axis.
  EXPECT_EQ(LargestDifference(L0Smooth(TwoHalves(70, 1).t()), Halves(102, 168).t()), 0.0);
}

TEST(L0Smooth, TheThresholdTakesTheGradientSummedOverTheChannels) {
  // A grey step of 48 levels is flattened to its mean; the same step in each of three channels
  // counts three times as much and is kept.
  EXPECT_EQ(LargestDifference(L0Smooth(TwoHalves(48, 1)), Halves(124, 124)), 0.0);
  EXPECT_EQ(LargestDifference(L0Smooth(TwoHalves(48, 3)), TwoHalves(48, 3)), 0.0);
}

TEST(L0Betas, TwiceLambdaTimesKappaWhileBelowTheLimit) {
  const std::vector<double> betas = L0Betas(0.02, 2.0);
  ASSERT_EQ(betas.size(), 22u);
  EXPECT_EQ(betas.front(), 0.04);
  EXPECT_EQ(betas.back(), 0.04 * std::pow(2.0, 21));  // 83886.08; twice that is past 1e5
  EXPECT_EQ(L0Betas(1.0, 10.0), (std::vector<double>{2.0, 20.0, 200.0, 2000.0, 20000.0}));
  EXPECT_EQ(L0Betas(4e4, 3.0), std::vector<double>{8e4});
  EXPECT_EQ(L0Betas(0.5, 10.0).back(), 1e4);  // 1e5 itself is not below the limit
  EXPECT_TRUE(L0Betas(5e4, 2.0).empty());
}

TEST(L0Smooth, RunsOneRoundPerBeta) {
  const cv::Mat image = BlocksAndNoise(6, 5, 3, 7);
  for (const auto& [lambda, kappa] : {std::pair{0.02, 2.0}, {1.0, 10.0}, {0.3, 1.1}}) {
    std::vector<int> reported;
    int total = -1;
    L0Smooth(image, lambda, kappa, [&](int round, int rounds) {
      reported.push_back(round);
      total = rounds;
    });
    const auto rounds = static_cast<int>(L0Betas(lambda, kappa).size());
    EXPECT_EQ(total, rounds);
    ASSERT_EQ(reported.size(), static_cast<size_t>(rounds));
    EXPECT_EQ(reported.back(), rounds);
  }
  // No round at all: the image comes back as it was.
  EXPECT_EQ(LargestDifference(L0Smooth(image, 5e4, 2.0), image), 0.0);
}

TEST(L0Smooth, TheScheduleDecidesWhatIsKept) {
  // Grey rows whose outcome turns on the first rounds, where lambda / beta is largest. Starting
  // beta at lambda instead of 2 * lambda changes the first row by up to 23 levels; starting one
  // round later, at 2 * lambda * kappa, changes the second by up to 30.
  const struct {
    std::vector<uchar> row;
    std::vector<uchar> smoothed;
  } cases[] = {{{230, 23, 161, 138, 235, 155, 170}, {210, 20, 152, 152, 233, 172, 172}},
               {{188, 90, 10, 157, 101, 37}, {186, 89, 5, 127, 127, 49}}};
  for (const auto& c : cases) {
    const cv::Mat row = cv::Mat(c.row).t();
    const cv::Mat expected = cv::Mat(c.smoothed).t();
    EXPECT_EQ(LargestDifference(PlainL0(row, 0.02, 2.0), expected), 0.0) << row;
    EXPECT_EQ(LargestDifference(L0Smooth(row), expected), 0.0) << row;
  }
}

TEST(L0SettingsFault, RefusesWeightsThatCannotWork) {
  const double inf = INFINITY;
  const double nan = NAN;
  const struct {
    double lambda;
    double kappa;
    const char* fault;
  } cases[] = {
      {0.02, 2.0, ""},
      {1e9, 2.0, ""},
      {0.0, 2.0, "lambda 0 must be a finite number above 0"},
      {-0.5, 2.0, "lambda -0.5 must be a finite number above 0"},
      {nan, 2.0, "lambda nan must be a finite number above 0"},
      {inf, 2.0, "lambda inf must be a finite number above 0"},
      {0.02, 1.0, "kappa 1 must be a finite number above 1"},
      {0.02, 0.5, "kappa 0.5 must be a finite number above 1"},
      {0.02, inf, "kappa inf must be a finite number above 1"},
      {0.02, 1.0001,
       "kappa 1.0001 is too near 1: beta would take more than 10000 rounds to rise from 2 * "
       "lambda to 1e5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(L0SettingsFault(c.lambda, c.kappa), c.fault) << c.lambda << " " << c.kappa;
    if (*c.fault != '\0') {
      EXPECT_THROW(L0Smooth(cv::Mat(2, 2, CV_8UC1, cv::Scalar(9)), c.lambda, c.kappa),
                   std::invalid_argument);
    }
  }
}

TEST(L0Smooth, RefusesImagesItCannotTake) {
  for (const cv::Mat& image : {cv::Mat(), cv::Mat(3, 3, CV_16UC1), cv::Mat(3, 3, CV_8SC1),
                               cv::Mat(3, 3, CV_8UC2), cv::Mat(3, 3, CV_8UC4)}) {
    EXPECT_THROW(L0Smooth(image), std::invalid_argument) << image.type();
  }
}

TEST(L0Smooth, EveryThreadCountGivesTheSameImage) {
  cv::Mat image(37, 29, CV_8UC3);
  cv::randu(image, 0, 256);
  const cv::Mat one = L0Smooth(image, 0.01, 2.0);
  for (const int threads : {2, 3, 8}) {
    EXPECT_EQ(LargestDifference(L0Smooth(image, 0.01, 2.0, {}, threads), one), 0.0) << threads;
  }
}

TEST(L0PeakMemory, PlanesOfDoublesAndTheMask) {
  EXPECT_EQ(L0PeakMemory(1000, 1000, 3), 1000u * 1000u * (24u + 8u + 1u + 3u));
  // A plane to work in per thread, as many threads as channels at most.
  EXPECT_EQ(L0PeakMemory(1000, 1000, 3, 2), 1000u * 1000u * (24u + 16u + 1u + 3u));
  EXPECT_EQ(L0PeakMemory(1000, 1000, 3, 9), 1000u * 1000u * (24u + 24u + 1u + 3u));
  EXPECT_EQ(L0PeakMemory(1000, 1000, 1, 4), 1000u * 1000u * (8u + 8u + 1u + 1u));
  EXPECT_EQ(L0PeakMemory(1000, 1000, 1), 1000u * 1000u * (8u + 8u + 1u + 1u));
  EXPECT_EQ(L0PeakMemory(1 << 30, 1 << 30, 3), SIZE_MAX);
}

}  // namespace
}  // namespace tovrel
