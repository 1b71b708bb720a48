// The three phases of SelectBlurLevels, exposed for tests and the benchmark. Callers of the
// library use <tovrel/tovrel.h>; these functions assume images that SelectBlurLevels has already
// checked. Each phase takes what it needs and returns what it makes.
#pragma once

#include <tovrel/tovrel.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

#include "large_memory.h"

namespace tovrel {

// The cost of every level for every pixel, laid out as the optimiser reads it: pixel by pixel in
// row order (site y * cols + x), the pixel's levelCount costs side by side.
class CostVolume {
 public:
  // Uninitialised costs. Throws std::bad_alloc when the array cannot be had.
  CostVolume(int rows, int cols, int levelCount);

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  int LevelCount() const { return levelCount_; }
  // The levelCount costs of pixel (y, x).
  int32_t* Pixel(int y, int x) { return costs_.get() + Offset(y, x); }
  const int32_t* Pixel(int y, int x) const { return costs_.get() + Offset(y, x); }
  // The whole array, for the optimiser.
  const int32_t* Data() const { return costs_.get(); }

 private:
  std::size_t Offset(int y, int x) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(cols_) +
            static_cast<std::size_t>(x)) *
           static_cast<std::size_t>(levelCount_);
  }

  int rows_;
  int cols_;
  int levelCount_;
  LargeArray<int32_t> costs_;
};

// First phase. For every pixel and level k, the sum over channels of |original - level k|. Every
// level is built once from `simg`, one at a time.
CostVolume BuildDataCosts(const cv::Mat& iimg, const cv::Mat& simg, int levelCount);

// wtreg * (a - b)^2 at element a * levelCount + b, saturated just past the optimiser's bound so
// that an oversized weight meets the optimiser's own check instead of overflowing.
std::unique_ptr<int32_t[]> BuildSmoothCosts(int levelCount, int wtreg);

// What the second phase makes: each pixel's level, CV_8U when every level fits in a byte and
// CV_32S otherwise, and what the optimiser did, for the benchmark.
struct Labelling {
  cv::Mat levels;
  int cycles = 0;
  int64_t moves = 0;  // swap moves that had at least one site
};

// Second phase. One level per pixel by alpha-beta swap, at most two cycles. `afterMove`, when
// set, is called after every swap move. Throws GCException for the optimiser's errors.
Labelling LabelLevels(const CostVolume& dataCost, const int32_t* smoothCost,
                      const std::function<void()>& afterMove = {}, int threads = 1);

// Third phase. A copy of `simg` in which every pixel whose level k is 1 or more is taken from
// level k, rebuilt with the first phase's schedule.
cv::Mat ComposeAdjusted(const cv::Mat& simg, const cv::Mat& levels, int levelCount);

}  // namespace tovrel
