#include "per_move_maxflow.h"

namespace tovrel {

void PerMoveMaxflow::SetSettings(const SolverSettings& settings) {
  settings_ = settings;
  preflow_.SetSettings(settings);
  pseudoflow_.SetSettings(settings);
}

void PerMoveMaxflow::Reserve(int32_t siteCount) {
  scratch_.Reserve(siteCount);
  attached_.fill(true);
  // The trees' own arrays would cost more than they save on the largest grids.
  attached_[static_cast<std::size_t>(MoveMethod::kSearchTrees)] =
      siteCount < settings_.searchTreeSitesLimit;
  for (std::size_t m = 0; m < kMoveMethods; ++m) {
    if (attached_[m]) methods_[m]->Attach(scratch_, siteCount);
  }
}

void PerMoveMaxflow::Solve(GridCut& cut, uint8_t* sinkSide) {
  if (fixedPlan_) return SolvePlanned(cut, sinkSide, *fixedPlan_);
  MoveFeatures move = MeasureCut(cut);
  move.lastTreesFinished = lastTreesFinished_;
  SolvePlanned(cut, sinkSide, PlanMove(move, settings_));
}

void PerMoveMaxflow::SolvePlanned(GridCut& cut, uint8_t* sinkSide, const MovePlan& plan) {
  counters_ = SolveCounters{};
  for (const MoveStep& step : plan) {
    const auto m = static_cast<std::size_t>(step.method);
    if (!attached_[m]) continue;
    Budget budget{step.budget};
    // The residual balance decides: earlier methods' flow has changed the one the move was built
    // with.
    if (step.method == MoveMethod::kPushRelabel) {
      budget.turned = PushRelabelReversed(SumTerminals(cut), settings_);
    }
    const bool solved = methods_[m]->Run(cut, sinkSide, budget);
    counters_ += methods_[m]->Counters();
    if (step.method == MoveMethod::kSearchTrees && step.budget != kUnlimited) {
      lastTreesFinished_ = solved;
    }
    if (solved) return;
  }
  pseudoflow_.Run(cut, sinkSide, Budget{});
  counters_ += pseudoflow_.Counters();
}

}  // namespace tovrel
