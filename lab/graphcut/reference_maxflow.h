// A deliberately plain max-flow for grid moves: Edmonds-Karp (shortest augmenting paths found by
// breadth-first search) on an explicit graph with source, sink and paired residual arcs. Slow,
// but simple enough to trust; it serves as the exactness reference for faster methods.
#pragma once

#include <cstdint>

#include "grid_cut.h"

namespace tovrel {

class ReferenceMaxflow : public GridCutSolver {
 public:
  void Reserve(int32_t siteCount) override;
  void Solve(GridCut& cut, uint8_t* sinkSide) override;
};

}  // namespace tovrel
