// Fuzzes SelectBlurLevels on small image pairs, usable or not, with any sigma and wtreg.
//
// Allowed outcomes: success, or a cv::Exception, tovrel::OptimizerError, std::invalid_argument or
// std::bad_alloc. On success the label map is CV_8UC1 of the input's size with every value a
// multiple of 255 / levelCount below levelCount times that step; the adjusted image has the
// smoothed image's size and type, and each of its pixels is the pixel of the Gaussian level its
// label names (level 0: the smoothed pixel), built from the smoothed pixels alone; every other
// handle of the smoothed buffer still holds the smoothed pixels. On a throw the smoothed handle
// is unchanged. Beyond std::bad_alloc, which may come at any time, the outcome must be the
// documented one: a pair the routine cannot read is refused with a cv::Exception, then a sigma
// without a level count with std::invalid_argument, a single level with an OptimizerError; a usable
// pair with a weight whose terms stay within the optimiser's bound must succeed, and any other
// weight may succeed or meet an OptimizerError.
//
// Input layout (bytes past the end read as zero):
//   0      original size: rows = 1 + b % 8, cols = 1 + (b / 8) % 8
//   1      bit 0: three channels; bits 1-3, the pair:
//            0-3 smoothed image of the same size and type,
//            4   both are windows into larger images (rows not contiguous),
//            5   smoothed image of another size, given by the next byte as byte 0,
//            6   smoothed image with the other channel count,
//            7   an unusable pair chosen by the next byte (see OddPair)
//   then the original's samples, then the smoothed image's, one byte each
//   then sigma: a selector byte, 0..200 gives b / 50 (0 to 4), 201.. an edge value or any float
//   then wtreg: a selector byte, 0..199 gives b / 8 (0 to 24), 200.. an edge value or any int
// Inputs whose sigma gives more than kMaxLevels levels are skipped to keep runs short.
#include <tovrel/tovrel.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "blur_levels.h"
#include "byte_reader.h"
#include "swap_optimizer.h"

namespace tovrel::fuzz {
namespace {

constexpr int kMaxSide = 8;
constexpr int kMaxLevels = 40;

struct Pair {
  cv::Mat iimg;
  cv::Mat simg;
  bool usable = true;  // both 8-bit unsigned, one or three channels, same size and type
};

cv::Size SizeFrom(uint8_t b) { return {1 + (b / kMaxSide) % kMaxSide, 1 + b % kMaxSide}; }

void Fill(ByteReader& in, cv::Mat& image) {
  for (int y = 0; y < image.rows; ++y) {
    uchar* row = image.ptr<uchar>(y);
    const size_t bytes = static_cast<size_t>(image.cols) * image.elemSize();
    for (size_t i = 0; i < bytes; ++i) row[i] = in.Byte();
  }
}

// A window of a larger image, so that its rows are not contiguous.
cv::Mat Window(const cv::Size& size, int type) {
  cv::Mat outer(size.height + 2, size.width + 3, type, cv::Scalar::all(77));
  return outer(cv::Rect(2, 1, size.width, size.height));
}

void OddPair(uint8_t choice, const cv::Size& size, int channels, Pair& pair) {
  const int usual = CV_MAKETYPE(CV_8U, channels);
  int itype = usual;
  int stype = usual;
  pair.usable = false;
  switch (choice % 12) {
    case 0:
      itype = CV_MAKETYPE(CV_8S, channels);
      break;
    case 1:
      stype = CV_MAKETYPE(CV_8S, channels);
      break;
    case 2:
      itype = stype = CV_MAKETYPE(CV_8S, channels);
      break;
    case 3:
      pair.iimg.create(size, itype);
      return;  // smoothed image empty
    case 4:
      pair.simg.create(size, stype);
      return;  // original empty
    case 5:
      return;  // both empty
    case 6:
      stype = CV_MAKETYPE(CV_16U, channels);
      break;
    case 7:
      itype = CV_MAKETYPE(CV_16U, channels);
      break;
    case 8:
      itype = stype = CV_8UC2;
      break;
    case 9:
      itype = stype = CV_8UC4;
      break;
    case 10:
      itype = stype = CV_MAKETYPE(CV_32F, channels);
      break;
    default:
      itype = CV_8UC4;
      break;
  }
  pair.iimg.create(size, itype);
  pair.simg.create(size, stype);
}

Pair DecodePair(ByteReader& in) {
  Pair pair;
  const cv::Size size = SizeFrom(in.Byte());
  const uint8_t kind = in.Byte();
  const int channels = kind & 1 ? 3 : 1;
  const int type = CV_MAKETYPE(CV_8U, channels);
  switch ((kind >> 1) & 7) {
    case 4:
      pair.iimg = Window(size, type);
      pair.simg = Window(size, type);
      break;
    case 5: {
      const cv::Size other = SizeFrom(in.Byte());
      pair.iimg.create(size, type);
      pair.simg.create(other, type);
      pair.usable = other == size;
      break;
    }
    case 6:
      pair.iimg.create(size, type);
      pair.simg.create(size, CV_MAKETYPE(CV_8U, 4 - channels));
      pair.usable = false;
      break;
    case 7:
      OddPair(in.Byte(), size, channels, pair);
      break;
    default:
      pair.iimg.create(size, type);
      pair.simg.create(size, type);
      break;
  }
  Fill(in, pair.iimg);
  Fill(in, pair.simg);
  return pair;
}

float SigmaFrom(ByteReader& in) {
  const uint8_t b = in.Byte();
  if (b <= 200) return static_cast<float>(b) / 50.0f;
  static constexpr float kSigmas[] = {
      std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      -0.0f,
      -0.5f,
      -0.50001f,
      -1.0f,
      0.16666f,
      0.16667f,
      std::numeric_limits<float>::denorm_min(),
      12.8f,
      13.0f,
      1e30f,
      std::numeric_limits<float>::max(),
      std::numeric_limits<float>::lowest(),
  };
  constexpr size_t kCount = sizeof kSigmas / sizeof kSigmas[0];
  const auto index = static_cast<size_t>(b - 201);
  return index < kCount ? kSigmas[index] : in.F32();
}

int WtregFrom(ByteReader& in) {
  const uint8_t b = in.Byte();
  if (b < 200) return b / 8;
  static constexpr int kWeights[] = {
      -1,
      -2,
      std::numeric_limits<int>::min(),
      std::numeric_limits<int>::max(),
      GCO_MAX_ENERGYTERM,
      GCO_MAX_ENERGYTERM + 1,
      GCO_MAX_ENERGYTERM / 81,
      GCO_MAX_ENERGYTERM / 81 + 1,
      1 << 30,
      -GCO_MAX_ENERGYTERM,
  };
  constexpr size_t kCount = sizeof kWeights / sizeof kWeights[0];
  const auto index = static_cast<size_t>(b - 200);
  return index < kCount ? kWeights[index] : in.I32();
}

bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  if (a.empty()) return true;
  const size_t bytes = static_cast<size_t>(a.cols) * a.elemSize();
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), bytes) != 0) return false;
  }
  return true;
}

// Level k of the smoothed image as documented: a deep copy for level 0, otherwise one Gaussian
// blur of the smoothed image with the schedule's sigma and aperture, reflect-101 borders.
cv::Mat Level(const cv::Mat& smoothed, const LevelSchedule& schedule) {
  if (schedule.Level() == 0) return smoothed.clone();
  cv::Mat level;
  const int ksize = schedule.KernelSize();
  cv::GaussianBlur(smoothed, level, cv::Size(ksize, ksize), static_cast<double>(schedule.Sigma()),
                   0.0, cv::BORDER_REFLECT_101);
  return level;
}

void CheckSuccess(const cv::Mat& labelMap, const cv::Mat& adjusted, const cv::Mat& smoothed,
                  int levelCount) {
  if (labelMap.type() != CV_8UC1 || labelMap.size() != smoothed.size()) {
    Finding("label map of the wrong type or size");
  }
  if (adjusted.type() != smoothed.type() || adjusted.size() != smoothed.size()) {
    Finding("adjusted image of the wrong type or size");
  }
  const int step = 255 / levelCount;
  for (int y = 0; y < labelMap.rows; ++y) {
    for (int x = 0; x < labelMap.cols; ++x) {
      const int value = labelMap.at<uchar>(y, x);
      if (value % step != 0 || value / step >= levelCount) {
        Finding("label map value is not a level times 255 / levelCount");
      }
    }
  }
  // Every pixel comes whole from the level its label names.
  const size_t pixelBytes = smoothed.elemSize();
  for (LevelSchedule schedule; schedule.Level() < levelCount; schedule.Advance()) {
    const cv::Mat level = Level(smoothed, schedule);
    const int value = schedule.Level() * step;
    for (int y = 0; y < labelMap.rows; ++y) {
      for (int x = 0; x < labelMap.cols; ++x) {
        if (labelMap.at<uchar>(y, x) != value) continue;
        const size_t offset = static_cast<size_t>(x) * pixelBytes;
        if (std::memcmp(adjusted.ptr(y) + offset, level.ptr(y) + offset, pixelBytes) != 0) {
          Finding("a pixel differs from the level its label names");
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovrel::fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  cv::setNumThreads(1);  // as the tool runs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrel::fuzz;
  ByteReader in(data, size);
  Pair pair = DecodePair(in);
  const float sigma = SigmaFrom(in);
  const int wtreg = WtregFrom(in);

  int levelCount = 0;  // 0: sigma refused
  try {
    levelCount = tovrel::LevelCount(sigma);
  } catch (const std::invalid_argument&) {
  }
  // Too slow to be worth it; -1 keeps the input out of the corpus.
  if (levelCount > kMaxLevels) return -1;

  // The refusal due, or nullptr when the call must succeed; mayRefuse allows an OptimizerError as
  // well as success.
  const char* expected = nullptr;
  bool mayRefuse = false;
  if (!pair.usable) {
    expected = "cv::Exception";
  } else if (levelCount == 0) {
    expected = "std::invalid_argument";
  } else if (levelCount == 1) {
    expected = "OptimizerError";
  } else {
    // wtreg * (levelCount - 1)^2 is the largest smooth term.
    const int64_t span = levelCount - 1;
    mayRefuse = wtreg < 0 || int64_t{wtreg} * span * span > int64_t{tovrel::GCO_MAX_ENERGYTERM};
  }

  const cv::Mat smoothed = pair.simg.clone();
  const cv::Mat sharer = pair.simg;  // another handle of the smoothed buffer
  cv::Mat labelMap;
  const char* refused = nullptr;
  try {
    tovrel::SelectBlurLevels(labelMap, pair.iimg, pair.simg, sigma, wtreg);
  } catch (const cv::Exception&) {
    refused = "cv::Exception";
  } catch (const tovrel::OptimizerError&) {
    refused = "OptimizerError";
  } catch (const std::invalid_argument&) {
    refused = "std::invalid_argument";
  } catch (const std::bad_alloc&) {
    refused = "std::bad_alloc";
  } catch (...) {
    Finding("an exception of a kind the routine does not promise");
  }
  if (!SameMat(sharer, smoothed)) Finding("the smoothed buffer was written through");
  if (refused != nullptr) {
    if (pair.simg.data != sharer.data || !SameMat(pair.simg, smoothed)) {
      Finding("a refused call changed the smoothed image");
    }
    if (std::strcmp(refused, "std::bad_alloc") == 0) return 0;
    if (expected == nullptr && !(mayRefuse && std::strcmp(refused, "OptimizerError") == 0)) {
      Finding("an input the routine must accept was refused");
    }
    if (expected != nullptr && std::strcmp(refused, expected) != 0) {
      Finding("an input was refused with the wrong kind of exception");
    }
    return 0;
  }
  if (expected != nullptr) Finding("an input that must be refused was accepted");
  CheckSuccess(labelMap, pair.simg, smoothed, levelCount);
  return 0;
}
