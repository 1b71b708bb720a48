#include "move_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrel {

TerminalTotals SumTerminals(const GridCut& cut) {
  TerminalTotals totals;
  for (int32_t i = 0; i < cut.nodeCount; ++i) {
    const auto t = static_cast<double>(cut.terminal[cut.nodes[i]]);
    if (t > 0) {
      totals.source += t;
      ++totals.sourceSites;
    } else if (t < 0) {
      totals.sink -= t;
      ++totals.sinkSites;
    }
  }
  return totals;
}

MoveFeatures MeasureCut(const GridCut& cut) {
  MoveFeatures move;
  move.gridSites = static_cast<int64_t>(cut.width) * cut.height;
  move.moveSites = cut.nodeCount;
  TerminalTotals totals{static_cast<double>(cut.builtSource), static_cast<double>(cut.builtSink)};
  if (cut.builtSource < 0 || cut.builtSink < 0) totals = SumTerminals(cut);
  move.source = totals.source;
  move.sink = totals.sink;
  return move;
}

MovePlan PlanMove(const MoveFeatures& move, const SolverSettings& settings) {
  const SolverSettings& s = settings;
  MovePlan plan;
  plan.settleNearby = move.source >= s.nearbyRatio * move.sink;
  if (move.gridSites >= s.handoverSites) plan.preflowRelabels = s.preflowRelabels;
  if (move.source >= s.surplusRatio * move.sink || move.gridSites >= s.searchTreeSitesLimit) {
    return plan;
  }
  if (move.gridSites < s.boundedTreeSites) {
    const double larger = std::max(move.source, move.sink);
    const double smaller = std::min(move.source, move.sink);
    if (larger < s.balancedRatio * smaller) return plan;
  } else {
    if (move.sink >= s.sinkSurplusRatio * move.source) return plan;
    const bool trusted = move.lastTreesFinished && move.gridSites < s.trustedTreeSites;
    plan.treeWork = (trusted ? s.trustedTreeWorkPerSite : s.treeWorkPerSite) * move.moveSites;
  }
  plan.method = MoveMethod::kSearchTrees;
  return plan;
}

MovePlan PlanAfterBands(const SolverSettings& settings) {
  MovePlan plan;
  plan.preflowRelabels = settings.bandFinishRelabels;
  return plan;
}

int64_t SolveWork(const SolveCounters& counters, int64_t moveSites) {
  return counters.pushes + counters.relabels + counters.treeWork + counters.augmentations +
         counters.orphans + counters.globalRelabels * moveSites;
}

double KeptFlowPriority(int64_t work, int64_t movesBefore, const SolverSettings& settings) {
  if (work <= 0) return -std::numeric_limits<double>::infinity();
  return std::log(static_cast<double>(work)) +
         settings.keptFlowRecency * static_cast<double>(movesBefore);
}

bool PushRelabelReversed(const TerminalTotals& residual, const SolverSettings& settings) {
  if (settings.reverseRatio * residual.sink < residual.source) return true;
  return settings.fewerSitesReverseRatio * residual.sink < residual.source &&
         residual.sinkSites < residual.sourceSites;
}

}  // namespace tovrel
