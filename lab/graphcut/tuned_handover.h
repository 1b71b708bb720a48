// The optimiser's default move solver with its hand-over point chosen by the caller, so that
// tests and benchmarks can run pseudoflow alone or take over from push-relabel early.
#pragma once

#include <cstdint>

#include "preflow_then_pseudoflow.h"

namespace tovrel {

class TunedHandover : public PreflowThenPseudoflow {
 public:
  // Push-relabel hands every move over after `preflowRelabels` global relabels, on any grid;
  // with 0 pseudoflow solves the moves alone.
  explicit TunedHandover(int64_t preflowRelabels) : preflowRelabels_(preflowRelabels) {}
  void Solve(GridCut& cut, uint8_t* sinkSide) override {
    SolveHandingOver(cut, sinkSide, preflowRelabels_);
  }

 private:
  int64_t preflowRelabels_;
};

}  // namespace tovrel
