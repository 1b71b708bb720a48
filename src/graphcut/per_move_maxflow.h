// The optimiser's max-flow: the method the move policy (move_policy.h) plans for each move,
// search trees, push-relabel or push-relabel handing over to pseudoflow, and search trees going
// on with push-relabel when they spend their work budget.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid_cut.h"
#include "move_policy.h"
#include "ordered_search_tree_maxflow.h"
#include "preflow_then_pseudoflow.h"

namespace tovrel {

class PerMoveMaxflow : public GridCutSolver {
 public:
  // Bytes of working memory per site of a grid of `siteCount` sites: push-relabel's arrays, and
  // the search trees' own ones on grids that use them (they borrow push-relabel's and
  // pseudoflow's arrays).
  static constexpr std::size_t BytesPerSite(int64_t siteCount, const SolverSettings& settings) {
    return PreflowThenPseudoflow::kBytesPerSite + (siteCount < settings.searchTreeSitesLimit
                                                       ? OrderedSearchTreeMaxflow::kOwnBytesPerSite
                                                       : 0);
  }

  // The policy's and the methods' settings; before Reserve, which allocates by them.
  void SetSettings(const SolverSettings& settings) {
    settings_ = settings;
    preflow_.SetSettings(settings);
  }
  const SolverSettings& Settings() const { return settings_; }
  void Reserve(int32_t siteCount) override;
  // Solves the move as the move policy plans it, given whether the last budgeted search trees
  // finished.
  void Solve(GridCut& cut, uint8_t* sinkSide) override;
  // Solves the move as `plan` says; benchmarks try other plans through it.
  void SolvePlanned(GridCut& cut, uint8_t* sinkSide, const MovePlan& plan);

 private:
  SolverSettings settings_;
  PreflowThenPseudoflow preflow_;
  OrderedSearchTreeMaxflow trees_;
  bool treesReserved_ = false;
  bool lastTreesFinished_ = true;  // see MoveFeatures
};

}  // namespace tovrel
