// A deliberately plain max-flow for grid moves: Edmonds-Karp (shortest augmenting paths found by
// breadth-first search) on an explicit graph with source, sink and paired residual arcs. Slow,
// but simple enough to trust; it serves as the exactness reference for faster methods.
#ifndef TOVREL_GRAPHCUT_REFERENCE_MAXFLOW_H_
#define TOVREL_GRAPHCUT_REFERENCE_MAXFLOW_H_

#include <cstdint>

#include "grid_cut.h"

namespace tovrel {

class ReferenceMaxflow : public GridCutSolver {
 public:
  void Reserve(int32_t site_count) override;
  void Solve(GridCut& cut, uint8_t* sink_side) override;
};

}  // namespace tovrel

#endif  // TOVREL_GRAPHCUT_REFERENCE_MAXFLOW_H_
