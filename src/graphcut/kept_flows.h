// The flow of a pair's last move, kept for the pair's next move.
//
// The second swap cycle meets every pair of labels again, after the other moves have changed
// only part of the labels. A move's arcs between two of its sites have the same capacities
// whenever the pair comes, so the flow a pair's last maximum flow carried along them still fits
// them, and pushed again it leaves the next move a problem whose flow is mostly in place: only
// where labels changed does much remain to move. Any flow within the arcs' capacities leaves
// the same minimum cuts (the signed terminal values take up the difference), so this never
// changes a move's answer, only the work to find it.
//
// The flows are kept as one signed byte per arc pair (larger flows clamped, which only means
// less is pushed again), two per site, for the pairs whose next move is likely to gain most, up to
// a number of pairs that a memory budget allows, chosen by the move policy's priority.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "grid_cut.h"
#include "large_memory.h"
#include "solver_settings.h"

namespace tovrel {

class KeptFlows {
 public:
  // Bytes one kept pair takes per grid site.
  static constexpr std::size_t kBytesPerPair = 2;
  // How many pairs a grid of `siteCount` sites with `labelCount` labels keeps at most.
  static int64_t Capacity(int64_t siteCount, int64_t labelCount, const SolverSettings& settings);

  void Reserve(int64_t siteCount, int64_t labelCount, const SolverSettings& settings);
  // Whether a flow is kept for (alpha, beta).
  bool Holds(int32_t alpha, int32_t beta) const;
  // Pushes the flow kept for (alpha, beta), if there is one, along the cut's arcs between move
  // sites, each within the arc's residual capacity, and forgets it.
  void Restore(int32_t alpha, int32_t beta, GridCut& cut);
  // Keeps the flow of a solved cut for the pair's next move, when `priority` (KeptFlowPriority)
  // is finite and above that of some pair kept now, or there is room.
  void Keep(int32_t alpha, int32_t beta, const GridCut& cut, double priority);

 private:
  struct Slot {
    int32_t alpha = -1;  // -1: empty
    int32_t beta = -1;
    double priority = 0;
    double Priority() const {
      return alpha < 0 ? -std::numeric_limits<double>::infinity() : priority;
    }
    LargeVector<int8_t> flow;  // at 2 * site: the edge to the right, then the one below
  };
  std::vector<Slot> slots_;
  std::size_t sites_ = 0;
};

}  // namespace tovrel
