// A program built against an installed Tovrel package.
//
//   tovrel_consumer                          adjusts a small synthetic colour pair
//   tovrel_consumer --example                runs the documented example (example.cpp) in the
//                                            current folder: ori.png, smooth.png -> adjusted.png
//   tovrel_consumer ORI SMOOTH [EXPECTED]    adjusts that pair (sigma 3, wtreg 4); EXPECTED, the
//                                            tool's OutImg for the same pair, must match exactly
//
// Exits 0 when the results have the promised shapes (and match), 1 otherwise.
#include <tovrel/tovrel.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>

namespace {

int failures = 0;

void Expect(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "tovrel_consumer: FAILED: %s\n", what.c_str());
    ++failures;
  }
}

// An original with texture and the flat, hard-edged version a smoother would make of it.
void MakePair(cv::Mat& ori, cv::Mat& smooth) {
  ori.create(30, 40, CV_8UC3);
  smooth.create(ori.size(), ori.type());
  for (int y = 0; y < ori.rows; ++y) {
    for (int x = 0; x < ori.cols; ++x) {
      const int base = x < 20 ? 60 : 190;
      const int texture = (x * 7 + y * 13) % 17 - 8;
      ori.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(base + texture),
                                          cv::saturate_cast<uchar>(base - texture),
                                          cv::saturate_cast<uchar>(base + 2 * texture));
      smooth.at<cv::Vec3b>(y, x) = cv::Vec3b::all(static_cast<uchar>(base));
    }
  }
}

cv::Mat Read(const char* path) {
  cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (image.empty()) {
    std::fprintf(stderr, "tovrel_consumer: cannot read '%s'\n", path);
    std::exit(1);
  }
  return image;
}

}  // namespace

void AdjustPair();  // example.cpp

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--example") {
    AdjustPair();
    return 0;
  }
  cv::Mat ori;
  cv::Mat smooth;
  if (argc >= 3) {
    ori = Read(argv[1]);
    smooth = Read(argv[2]);
  } else {
    MakePair(ori, smooth);
  }
  const cv::Mat smoothBefore = smooth;  // shares the smoothed pixels
  const cv::Mat smoothCopy = smooth.clone();

  cv::Mat labelMap;
  tovrel::SelectBlurLevels(labelMap, ori, smooth, 3.0f, 4);

  Expect(labelMap.type() == CV_8UC1, "the label map is CV_8UC1");
  Expect(labelMap.size() == ori.size(), "the label map has the size of the inputs");
  Expect(smooth.size() == ori.size() && smooth.type() == ori.type(),
         "the adjusted image has the size and type of the inputs");
  Expect(cv::norm(smoothBefore, smoothCopy, cv::NORM_INF) == 0,
         "another handle on the smoothed image keeps its pixels");
  if (labelMap.type() == CV_8UC1) {
    // sigma 3 gives 10 levels, drawn as 0, 25, ..., 225.
    bool onGrid = true;
    labelMap.forEach<uchar>([&onGrid](uchar value, const int*) {
      if (value % 25 != 0 || value > 225) onGrid = false;
    });
    Expect(onGrid, "label map values are level * 25 for levels 0..9");
  }
  if (argc >= 4) {
    const cv::Mat expected = Read(argv[3]);
    Expect(expected.size() == smooth.size() && expected.type() == smooth.type() &&
               cv::norm(expected, smooth, cv::NORM_INF) == 0,
           std::string("the adjusted image equals '") + argv[3] + "'");
  }

  // A refused pair reaches the caller as a cv::Exception and leaves the smoothed image alone.
  cv::Mat narrower = smoothCopy.colRange(0, smoothCopy.cols - 1).clone();
  const cv::Mat narrowerBefore = narrower;
  bool refused = false;
  try {
    tovrel::SelectBlurLevels(labelMap, ori, narrower, 3.0f, 4);
  } catch (const cv::Exception& error) {
    refused = error.code == cv::Error::StsUnmatchedSizes;
  }
  Expect(refused, "a pair of different sizes is refused with StsUnmatchedSizes");
  Expect(narrower.data == narrowerBefore.data,
         "a refused call leaves the smoothed image as it was");

  // The optimiser's refusals arrive as tovrel::OptimizerError, a std::runtime_error carrying the
  // optimiser's own message: sigma 0 gives one level, too few to choose between.
  std::string message;
  try {
    cv::Mat smoothed = smoothCopy.clone();
    tovrel::SelectBlurLevels(labelMap, ori, smoothed, 0.0f, 4);
  } catch (const std::runtime_error& error) {
    message = error.what();
  }
  Expect(message == "Number of labels must be >= 2",
         "one level is refused with the optimiser's message, not '" + message + "'");

  if (failures != 0) return 1;
  std::printf("tovrel_consumer: ok (%dx%d, %d channel(s))\n", ori.cols, ori.rows, ori.channels());
  return 0;
}
