// The optimiser's max-flow: a method picked per move from the move's terminal capacities and the
// grid's size, as measured on recorded moves of photographs.
//
// - Push-relabel (handing large grids' hard moves over to pseudoflow, see PreflowThenPseudoflow)
//   where the source side holds many times the sink side's terminal capacity: its global
//   relabels find the little flow that can move within two or three passes, and the rest is
//   surplus that reaches no sink. Also where both sides hold about the same capacity: the flow
//   then has to cross long distances, which whole-excess pushes do better than single paths.
// - Search trees with orphans in distance order (OrderedSearchTreeMaxflow) on the other moves of
//   grids under kSearchTreeSites sites, whose flow goes a short way over many paths. On larger
//   grids the trees churn through far more orphans per path and lose to push-relabel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid_cut.h"
#include "ordered_search_tree_maxflow.h"
#include "preflow_then_pseudoflow.h"

namespace tovrel {

class PerMoveMaxflow : public GridCutSolver {
 public:
  // Grids of this many sites and more never use search trees and allocate nothing for them.
  static constexpr int32_t kSearchTreeSites = 1 << 19;
  // Bytes of working memory per site of a grid of `siteCount` sites: push-relabel's arrays, and
  // on grids under kSearchTreeSites the search trees' too.
  static constexpr std::size_t BytesPerSite(int64_t siteCount) {
    return PreflowThenPseudoflow::kBytesPerSite +
           (siteCount < kSearchTreeSites ? OrderedSearchTreeMaxflow::kBytesPerSite : 0);
  }

  void Reserve(int32_t siteCount) override;
  void Solve(GridCut& cut, uint8_t* sinkSide) override;

  // Whether search trees solve this move on a small grid: true unless the source side holds
  // kSurplusRatio times the sink side's terminal capacity or more, or the two sides are within
  // a factor kBalancedRatio of each other. The capacities are the cut's built totals when given,
  // else the sums of its residuals.
  static bool SuitsSearchTrees(const GridCut& cut);
  static constexpr int64_t kSurplusRatio = 5;
  static constexpr double kBalancedRatio = 1.5;

 private:
  PreflowThenPseudoflow preflow_;
  OrderedSearchTreeMaxflow trees_;
  bool treesReserved_ = false;
};

}  // namespace tovrel
