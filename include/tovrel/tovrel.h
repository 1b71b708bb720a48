// Tovrel's public interface: softens the over-sharp edges that an edge-preserving smoother leaves,
// by choosing for every pixel one Gaussian blur level of the smoothed image.
//
// Link Tovrel::core (find_package(Tovrel)) and include <tovrel/tovrel.h>.
#pragma once

#include <cstddef>
#include <functional>
#include <opencv2/core.hpp>
#include <stdexcept>

namespace tovrel {

// An error of the labelling's optimiser; what() is the optimiser's message, word for word, e.g.
// "Number of labels must be >= 2".
class OptimizerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The three phases of a run, in the order they come.
enum class Phase { kLevels, kLabelling, kComposition };

// Where a run stands: `move` swap moves of the labelling made so far, counted across cycles, of
// at most `maxMoves` = n * (n - 1) for n levels (two cycles). `move` is 0 at each phase's start.
struct Progress {
  Phase phase;
  int move;
  int maxMoves;
};

// Called on the caller's thread at the start of each phase (move 0) and after every swap move,
// moves that find no site of their two levels included. An exception it throws ends the run and
// reaches the caller, with `simg` unchanged: that is how a caller cancels a run.
using ProgressCallback = std::function<void(const Progress&)>;

// Chooses a blur level for every pixel and composes the adjusted image.
//
// In:  `iimg`  the original image; `simg` the smoothed version of it. Both 8-bit unsigned, one or
//      three interleaved channels, the same size and channel count. `sigma` is the largest blur
//      strength (see LevelCount), `wtreg` the weight of the squared level difference between
//      4-neighbours.
// Out: `simg` is re-pointed to the adjusted image (same size and type; other handles that shared
//      the old buffer keep the smoothed pixels). `labelMap` becomes a CV_8UC1 image of the same
//      size holding each pixel's level times 255 / levelCount (integer quotient).
// Throws: cv::Exception with code cv::Error::StsAssert when either image has 8-bit signed samples
//      ("iimg.depth() != sizeof(uchar)", line 97, checked first; then simg, line 98), and with
//      StsBadArg / StsUnmatchedSizes / StsUnmatchedFormats / StsUnsupportedFormat for an empty or
//      otherwise unusable pair; std::invalid_argument for a sigma with no usable level count;
//      OptimizerError from the optimiser (fewer than two levels, a smoothness weight too large
//      or negative), before any pixel work; std::bad_alloc when memory runs out. On a throw
//      `simg` is unchanged.
// Progress: reported to `progress` when it is set; without it the run does no extra work.
// Memory: see PeakWorkingMemory; about 4 * levelCount + 56 bytes per pixel of a colour image,
//      96 at the default sigma 3; 17 more below half a megapixel, 5 fewer from four megapixels.
void SelectBlurLevels(cv::Mat& labelMap, const cv::Mat& iimg, cv::Mat& simg, float sigma, int wtreg,
                      const ProgressCallback& progress = {});

// Number of blur levels for the largest blur strength `sigma`: trunc(sigma / 0.33333334 + 0.5) + 1,
// worked in double precision. Throws std::invalid_argument naming the value when it gives no
// level at all (below -0.5), is not a number, or is so large that the level count or a level's
// aperture does not fit in an int.
int LevelCount(float sigma);

// Bytes that SelectBlurLevels allocates at its peak for a smoothed image of this size and channel
// count and this sigma, besides the caller's two images: the costs (4 bytes per level per pixel),
// the working images, the label image and the optimiser's per-pixel state, plus the table of
// smoothness costs. Saturates at SIZE_MAX. Throws std::invalid_argument like LevelCount.
std::size_t PeakWorkingMemory(int rows, int cols, int channels, float sigma);

}  // namespace tovrel
