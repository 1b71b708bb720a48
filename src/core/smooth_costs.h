// The smoothness weight's rule: which values of wtreg the optimiser accepts for a number of
// levels. The table wtreg * (a - b)^2 has its largest entry at (0, levelCount - 1), and the
// first swap move of every run, (0, levelCount - 1), holds every site and reads that entry. So the
// optimiser either refuses the table in its first move, before any label changes, or never; this
// header lets a caller learn the outcome before any work.
#pragma once

#include <cstdint>

namespace tovrel {

// The largest smoothness term the optimiser accepts (its GCO_MAX_ENERGYTERM).
extern const int64_t kSmoothTermLimit;

// wtreg * (levelCount - 1)^2, the entry of largest magnitude, saturated to the int64 range.
int64_t LargestSmoothTerm(int levelCount, int wtreg);

// The largest wtreg the optimiser accepts with `levelCount` levels (at least 2).
int LargestWtreg(int levelCount);

// Why the optimiser would refuse a labelling, in the order its checks come: the label count
// first, then the smoothness checks, which a grid of one site (no neighbours) never meets.
enum class LabellingFault { kNone, kTooFewLevels, kSmoothTermTooLarge, kNegativeWeight };

// The fault the optimiser would find in a labelling of a rows x cols grid with these values.
LabellingFault CheckLabelling(int levelCount, int wtreg, int rows, int cols);

// The optimiser's own message for a fault ("Number of labels must be >= 2", ...); nullptr for
// kNone.
const char* OptimizerMessage(LabellingFault fault);

}  // namespace tovrel
