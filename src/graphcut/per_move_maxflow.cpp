#include "per_move_maxflow.h"

namespace tovrel {

void PerMoveMaxflow::Reserve(int32_t siteCount) {
  preflow_.Reserve(siteCount);
  treesReserved_ = siteCount < settings_.searchTreeSitesLimit;
  if (treesReserved_) {
    trees_.ReserveBorrowing(siteCount, preflow_.Labels(), preflow_.Queue(), preflow_.States());
  }
}

void PerMoveMaxflow::Solve(GridCut& cut, uint8_t* sinkSide) {
  MoveFeatures move = MeasureCut(cut);
  move.lastTreesFinished = lastTreesFinished_;
  SolvePlanned(cut, sinkSide, PlanMove(move, settings_));
}

void PerMoveMaxflow::SolvePlanned(GridCut& cut, uint8_t* sinkSide, const MovePlan& plan) {
  counters_ = SolveCounters{};
  if (treesReserved_ && plan.method == MoveMethod::kSearchTrees) {
    const bool solved = trees_.Run(cut, sinkSide, plan.treeWork);
    counters_ += trees_.Counters();
    if (plan.treeWork != kUnlimited) lastTreesFinished_ = solved;
    if (solved) return;
  }
  preflow_.SolveHandingOver(cut, sinkSide, plan.preflowRelabels);
  counters_ += preflow_.Counters();
}

}  // namespace tovrel
