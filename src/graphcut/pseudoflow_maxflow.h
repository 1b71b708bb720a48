// Max-flow for grid moves by pseudoflow (lowest-label variant), on the flat residual arrays of a
// GridCut. Every source and sink arc starts saturated, so each site begins as the root of its own
// tree with its signed terminal value as excess: positive roots head strong trees, the others
// weak ones. The strong root of lowest label looks for a residual arc from its tree down to a weak
// site one label lower, hangs its tree there and pushes its whole excess to the weak root, cutting
// the path wherever an arc saturates.
//
// Only roots hold excess, non-roots hold none, and a root's negative value is sink capacity left
// unused, so the terminal values are those of a preflow throughout. Labels are lower bounds on
// the residual distance to a site with free sink capacity; once every strong root is labelled
// beyond any such distance, no excess can reach the sink and the residual graph reads out the
// same sink side as that of a maximum flow.
//
// Where flow crosses long distances, on large grids, pushing a tree's whole excess along a path in
// one go is well ahead of relabelling wide flat regions wave after wave; on the shorter paths of
// small images push-relabel is ahead, and it settles most moves after one or a few global
// relabels, so pseudoflow takes over the moves push-relabel gives up on (move_policy.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grid_cut.h"
#include "solver_settings.h"

namespace tovrel {

class PseudoflowMaxflow : public MaxflowMethod {
 public:
  // The relabelling work it follows.
  void SetSettings(const SolverSettings& settings) { settings_ = settings; }
  void Attach(MoveScratch& scratch, int32_t siteCount) override;
  // Solves the move whatever its budget.
  bool Run(GridCut& cut, uint8_t* sinkSide, const Budget& budget) override;

 private:
  // Files a strong root under its label, unless that label marks it as cut off from the sink.
  void AddRoot(int32_t site);
  // Exact distances to free sink capacity by a backward breadth-first search; sites that cannot
  // reach it are set to dead_. Refiles every strong root.
  void GlobalRelabel(GridCut& cut);
  // Searches the tree of `root` for a merger arc; relabels the sites of the root's label when
  // there is none.
  void ProcessRoot(GridCut& cut, int32_t root);
  // Hangs the tree of `root` from the weak neighbour of `strong` in direction d and pushes the
  // root's excess to the weak tree's root.
  void Merge(GridCut& cut, int32_t root, int32_t strong, int d);

  // Per site: bits 0-2 the direction of the tree parent (kNoParent for a root), bits 3-5 the
  // next direction to try for a merger arc at the site's current label.
  static constexpr uint8_t kNoParent = 4;
  int Parent(int32_t s) const { return state_[s] & 7; }
  int NextArc(int32_t s) const { return state_[s] >> 3; }
  void SetParent(int32_t s, int d) {
    state_[s] = static_cast<uint8_t>((state_[s] & ~7u) | static_cast<unsigned>(d));
  }
  void SetNextArc(int32_t s, int d) {
    state_[s] = static_cast<uint8_t>((state_[s] & 7u) | (static_cast<unsigned>(d) << 3));
  }

  SolverSettings settings_;
  int32_t* label_ = nullptr;  // lower bound on the distance to free sink capacity; dead_ if none
  int32_t* next_ = nullptr;   // next strong root of the same label; the search queue otherwise
  uint8_t* state_ = nullptr;
  std::vector<int32_t> bucket_;  // first strong root of each label, -1 if none
  size_t lowest_ = 0;            // no bucket below it holds a root
  int32_t dead_ = 0;
  int64_t work_ = 0;  // sites searched and arcs pushed along since the last global relabel
};

}  // namespace tovrel
