// The optimiser's per-move solver with each move's plan adjusted by the caller, so that
// benchmarks can try other policy thresholds on the very moves the optimiser meets.
#pragma once

#include <functional>
#include <utility>

#include "move_policy.h"
#include "per_move_maxflow.h"

namespace tovrel {

class TunedPlan : public PerMoveMaxflow {
 public:
  using Adjust = std::function<void(const MoveFeatures&, MovePlan&)>;
  explicit TunedPlan(Adjust adjust) : adjust_(std::move(adjust)) {}

  void Solve(GridCut& cut, uint8_t* sinkSide) override {
    const MoveFeatures move = MeasureCut(cut);
    MovePlan plan = PlanMove(move);
    adjust_(move, plan);
    SolvePlanned(cut, sinkSide, plan);
  }

 private:
  Adjust adjust_;
};

}  // namespace tovrel
