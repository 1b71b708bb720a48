#include "per_move_maxflow.h"

namespace tovrel {

void PerMoveMaxflow::Reserve(int32_t siteCount) {
  preflow_.Reserve(siteCount);
  treesReserved_ = siteCount < kSearchTreeSitesLimit;
  if (treesReserved_) {
    trees_.ReserveBorrowing(siteCount, preflow_.Labels(), preflow_.Queue(), preflow_.States());
  }
}

void PerMoveMaxflow::Solve(GridCut& cut, uint8_t* sinkSide) {
  const MovePlan plan = PlanMove(MeasureCut(cut));
  if (treesReserved_ && plan.method == MoveMethod::kSearchTrees &&
      trees_.Run(cut, sinkSide, plan.treeWork)) {
    return;
  }
  preflow_.SolveHandingOver(cut, sinkSide, plan.preflowRelabels);
}

}  // namespace tovrel
