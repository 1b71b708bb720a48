// The optimiser's max-flow: the methods the move policy (move_policy.h) plans for each move,
// run in turn on one set of working arrays, each going on from the flow of the one before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "grid_cut.h"
#include "move_policy.h"
#include "ordered_search_tree_maxflow.h"
#include "preflow_maxflow.h"
#include "pseudoflow_maxflow.h"

namespace tovrel {

class PerMoveMaxflow : public GridCutSolver {
 public:
  PerMoveMaxflow() = default;
  PerMoveMaxflow(const PerMoveMaxflow&) = delete;  // methods_ points into the object
  // Bytes of working memory per site of a grid of `siteCount` sites: the shared arrays, and the
  // search trees' own ones on grids that use them.
  static constexpr std::size_t BytesPerSite(int64_t siteCount, const SolverSettings& settings) {
    return MoveScratch::kBytesPerSite + (siteCount < settings.searchTreeSitesLimit
                                             ? OrderedSearchTreeMaxflow::kOwnBytesPerSite
                                             : 0);
  }

  // The policy's and the methods' settings; before Reserve, which allocates by them.
  void SetSettings(const SolverSettings& settings);
  const SolverSettings& Settings() const { return settings_; }
  // Every move gets `plan` from then on instead of the policy's (tests and benchmarks).
  void FixPlan(const MovePlan& plan) { fixedPlan_ = plan; }
  void Reserve(int32_t siteCount) override;
  // Solves the move as the move policy plans it, given whether the last budgeted search trees
  // finished.
  void Solve(GridCut& cut, uint8_t* sinkSide) override;
  // Solves the move as `plan` says; a move that its last method leaves unsolved, or that only
  // methods this grid lacks were planned for, goes on to pseudoflow.
  void SolvePlanned(GridCut& cut, uint8_t* sinkSide, const MovePlan& plan);

 private:
  SolverSettings settings_;
  MoveScratch scratch_;
  OrderedSearchTreeMaxflow trees_;
  PreflowMaxflow preflow_;
  PseudoflowMaxflow pseudoflow_;
  // The methods by MoveMethod; a new method is registered here.
  const std::array<MaxflowMethod*, kMoveMethods> methods_{&trees_, &preflow_, &pseudoflow_};
  std::array<bool, kMoveMethods> attached_{};  // which methods this grid has memory for
  bool lastTreesFinished_ = true;              // see MoveFeatures
  std::optional<MovePlan> fixedPlan_;
};

}  // namespace tovrel
