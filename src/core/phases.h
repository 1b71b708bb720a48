// The three phases of SelectBlurLevels, exposed for tests and the benchmark. Callers of the
// library use tovrel.h; these functions assume images that SelectBlurLevels has already checked.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>

#include "large_memory.h"

namespace tovrel {

// First phase. Costs of every level for every pixel: the sum over channels of |original - level|,
// at element (y * cols + x) * levelCount + k. Every level is built once from `simg`; `level` is
// left holding the last one. Throws std::bad_alloc when the array cannot be had.
LargeArray<int32_t> BuildDataCosts(const cv::Mat& iimg, const cv::Mat& simg, int levelCount,
                                   cv::Mat& level);

// wtreg * (a - b)^2 at element a * levelCount + b, saturated just past the optimiser's bound so
// that an oversized weight meets the optimiser's own check instead of overflowing.
std::unique_ptr<int32_t[]> BuildSmoothCosts(int levelCount, int wtreg);

// What the labelling did, for the benchmark.
struct LabelStats {
  int cycles = 0;
  int64_t moves = 0;  // swap moves that had at least one site
};

// Second phase. One level per pixel by alpha-beta swap, at most two cycles. `labelImage` becomes
// rows x cols CV_8U with the low eight bits of each level. The result holds the full levels: it
// shares `labelImage`'s buffer when every level fits in a byte, and is CV_32S otherwise.
// Throws GCException for the optimiser's errors.
cv::Mat LabelLevels(const int32_t* dataCost, const int32_t* smoothCost, int levelCount, int rows,
                    int cols, cv::Mat& labelImage, LabelStats* stats = nullptr);

// Third phase. A copy of `simg` in which every pixel whose level k is 1 or more is taken from level
// k, rebuilt with the first phase's schedule into `level`.
cv::Mat ComposeAdjusted(const cv::Mat& simg, const cv::Mat& levels, int levelCount, cv::Mat& level);

// Scales the label image in place into the label map: level k becomes k * (255 / levelCount).
void ScaleToLabelMap(cv::Mat& labelImage, int levelCount);

}  // namespace tovrel
