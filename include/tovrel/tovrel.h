// Tovrel's public interface: softens the over-sharp edges that an edge-preserving smoother leaves,
// by choosing for every pixel one Gaussian blur level of the smoothed image.
//
// Link Tovrel::core (find_package(Tovrel)) and include <tovrel/tovrel.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>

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
// Memory: see PeakWorkingMemory; about 4 * levelCount + 64 bytes per pixel of a colour image,
//      and up to 32 for flows kept from one move of a level pair to the next: 136 at the default
//      sigma 3; from two megapixels up to 6 for kept flows (110), from four 13 fewer (97).
// Threads: `threads` is how many threads the labelling may use: 1 runs it on the caller's thread
//      alone; more split the largest moves' flow into bands solved side by side. The result is
//      the same for every count.
void SelectBlurLevels(cv::Mat& labelMap, const cv::Mat& iimg, cv::Mat& simg, float sigma, int wtreg,
                      const ProgressCallback& progress = {}, int threads = 1);

// The most levels SelectLevels gives: their numbers fit in 16 bits.
constexpr int kMostSelectedLevels = 65536;

// The same run, giving each pixel's level itself (0 to levelCount - 1) instead of the label map:
// `levels` becomes CV_8UC1 for up to 255 levels and CV_16UC1 for more. Throws as
// SelectBlurLevels does, and std::invalid_argument naming sigma, before any work, for a sigma
// that gives more than kMostSelectedLevels.
void SelectLevels(cv::Mat& levels, const cv::Mat& iimg, cv::Mat& simg, float sigma, int wtreg,
                  const ProgressCallback& progress = {}, int threads = 1);

// The label map of `levels` (CV_8UC1, CV_16UC1 or CV_32SC1, each 0 to levelCount - 1): level k
// drawn as k * (255 / levelCount) in a CV_8UC1 image, all 0 beyond 255 levels.
cv::Mat LabelMap(const cv::Mat& levels, int levelCount);

// Number of blur levels for the largest blur strength `sigma`: trunc(sigma / 0.33333334 + 0.5) + 1,
// worked in double precision. Throws std::invalid_argument naming the value when it gives no
// level at all (below -0.5), is not a number, or is so large that the level count or a level's
// aperture does not fit in an int.
int LevelCount(float sigma);

// Bytes that SelectBlurLevels allocates at its peak for a smoothed image of this size and channel
// count and this sigma, besides the caller's two images: the costs (4 bytes per level per pixel),
// the working images, the label image and the optimiser's per-pixel state, plus the table of
// smoothness costs; with more than one thread, each thread's share of the labelling too.
// Saturates at SIZE_MAX. Throws std::invalid_argument like LevelCount.
std::size_t PeakWorkingMemory(int rows, int cols, int channels, float sigma, int threads = 1);

// Bytes the system can still give this process: MemAvailable of /proc/meminfo, lowered to what a
// cgroup memory limit leaves. Nothing when neither can be read.
std::optional<std::size_t> AvailableMemory();

// Whether a run fits in the memory at hand, before any work: empty when PeakWorkingMemory is
// within AvailableMemory (or that is unknown), otherwise why not, as
// "600x400 pixels; with 10 blur levels the run needs about 500 MiB, but only 100 MiB are
// available". Throws std::invalid_argument like LevelCount.
std::string MemoryShortfall(int rows, int cols, int channels, float sigma);
// The same for a labelling on `threads` threads.
std::string ThreadedMemoryShortfall(int rows, int cols, int channels, float sigma, int threads);

// The same test for any work: empty when `bytes` fit within AvailableMemory (or that is unknown),
// otherwise "the run needs about 500 MiB, but only 100 MiB are available".
std::string WorkingMemoryShortfall(std::size_t bytes);

// What SelectBlurLevels refuses, for callers that check before they read or compute anything.

// What makes an image or a pair of images unusable.
enum class InputFault {
  kNone,
  kEmpty,            // no pixels
  kSampleDepth,      // samples other than 8 bits
  kChannelCount,     // other than one (grey) or three (colour) channels
  kSizeMismatch,     // the two images differ in size
  kChannelMismatch,  // the two images differ in channel count
  kDepthMismatch,    // the two images differ in sample depth
};

// The first fault of one image, in the order above. 8-bit signed samples pass here;
// SelectBlurLevels refuses them with checks of its own, before any other.
InputFault ImageFault(const cv::Mat& image);

// The first fault between the original and the smoothed image, in the order above.
InputFault PairFault(const cv::Mat& iimg, const cv::Mat& simg);

// The smoothness weight's rule. The table wtreg * (a - b)^2 has its largest entry at
// (0, levelCount - 1), and the first swap move of every run, (0, levelCount - 1), holds every
// site and reads that entry. So the optimiser either refuses the table in its first move, before
// any label changes, or never; these functions tell the outcome before any work.

// The largest smoothness term the optimiser accepts.
extern const int64_t kSmoothTermLimit;

// wtreg * (levelCount - 1)^2, the entry of largest magnitude, saturated to the int64 range.
int64_t LargestSmoothTerm(int levelCount, int64_t wtreg);

// The largest wtreg the optimiser accepts with `levelCount` levels (at least 2).
int LargestWtreg(int levelCount);

// Why the optimiser would refuse a labelling, in the order its checks come: the label count
// first, then the smoothness checks, which a grid of one site (no neighbours) never meets.
enum class LabellingFault { kNone, kTooFewLevels, kSmoothTermTooLarge, kNegativeWeight };

// The fault the optimiser would find in a labelling of a rows x cols grid with these values.
LabellingFault CheckLabelling(int levelCount, int64_t wtreg, int rows, int cols);

// The optimiser's own message for a fault ("Number of labels must be >= 2", ...), the what() of
// the OptimizerError SelectBlurLevels throws for it; nullptr for kNone.
const char* OptimizerMessage(LabellingFault fault);

// The same refusal explained by the values that lead to it, in one sentence the tool prints before
// the optimiser's own message, e.g. "sigma 0.1 gives 1 blur level(s); the labelling needs at least
// 2, which takes sigma 1/6 or more"; empty for kNone. Throws std::invalid_argument like LevelCount.
// These three take wtreg as 64 bits so that callers with wider numbers than the routine's int
// (the Python module) are judged, and quoted, by the value they were given.
std::string LabellingRefusal(LabellingFault fault, float sigma, int64_t wtreg);

}  // namespace tovrel
