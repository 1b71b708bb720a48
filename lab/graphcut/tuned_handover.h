// The optimiser's default move solver with its hand-over point chosen by the caller, so that
// tests and benchmarks can take a move over from push-relabel to pseudoflow early.
#pragma once

#include <cstdint>

#include "per_move_maxflow.h"

namespace tovrel {

class TunedHandover : public PerMoveMaxflow {
 public:
  // Push-relabel hands every move over after `preflowRelabels` global relabels, on any grid;
  // with 0 pseudoflow solves the moves alone.
  explicit TunedHandover(int64_t preflowRelabels) {
    MovePlan plan;
    plan.Then(MoveMethod::kPushRelabel, preflowRelabels);
    plan.Then(MoveMethod::kPseudoflow);
    FixPlan(plan);
  }
};

}  // namespace tovrel
