// The optimiser's per-move solver with each move's plan adjusted by the caller, so that
// benchmarks can try other policy thresholds on the very moves the optimiser meets.
#pragma once

#include <functional>
#include <utility>

#include "move_policy.h"
#include "ordered_search_tree_maxflow.h"
#include "preflow_then_pseudoflow.h"

namespace tovrel {

class TunedPlan : public GridCutSolver {
 public:
  using Adjust = std::function<void(const MoveFeatures&, MovePlan&)>;
  explicit TunedPlan(Adjust adjust) : adjust_(std::move(adjust)) {}

  void Reserve(int32_t siteCount) override {
    preflow_.Reserve(siteCount);
    trees_.ReserveBorrowing(siteCount, preflow_.Labels(), preflow_.Queue(), preflow_.States());
  }
  void Solve(GridCut& cut, uint8_t* sinkSide) override {
    const MoveFeatures move = MeasureCut(cut);
    MovePlan plan = PlanMove(move);
    adjust_(move, plan);
    counters_ = SolveCounters{};
    if (plan.method == MoveMethod::kSearchTrees) {
      const bool solved = trees_.Run(cut, sinkSide, plan.treeWork);
      counters_ += trees_.Counters();
      if (solved) return;
    }
    preflow_.SolveHandingOver(cut, sinkSide, plan.preflowRelabels);
    counters_ += preflow_.Counters();
  }

 private:
  Adjust adjust_;
  PreflowThenPseudoflow preflow_;
  OrderedSearchTreeMaxflow trees_;
};

}  // namespace tovrel
