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

MovePlan PlanMove(const MoveFeatures& move) {
  using namespace policy;
  MovePlan plan;
  plan.settleNearby = move.source >= kNearbyRatio * move.sink;
  if (move.gridSites >= kHandoverSites) plan.preflowRelabels = kPreflowRelabels;
  if (move.source >= kSurplusRatio * move.sink || move.gridSites >= kSearchTreeSitesLimit) {
    return plan;
  }
  if (move.gridSites < kBoundedTreeSites) {
    const double larger = std::max(move.source, move.sink);
    const double smaller = std::min(move.source, move.sink);
    if (larger < kBalancedRatio * smaller) return plan;
  } else {
    if (move.sink >= kSinkSurplusRatio * move.source) return plan;
    const bool trusted = move.lastTreesFinished && move.gridSites < kTrustedTreeSites;
    plan.treeWork = (trusted ? kTrustedTreeWorkPerSite : kTreeWorkPerSite) * move.moveSites;
  }
  plan.method = MoveMethod::kSearchTrees;
  return plan;
}

int64_t SolveWork(const SolveCounters& counters, int64_t moveSites) {
  return counters.pushes + counters.relabels + counters.treeWork + counters.augmentations +
         counters.orphans + counters.globalRelabels * moveSites;
}

double KeptFlowPriority(int64_t work, int64_t movesBefore) {
  if (work <= 0) return -std::numeric_limits<double>::infinity();
  return std::log(static_cast<double>(work)) + kKeptFlowRecency * static_cast<double>(movesBefore);
}

bool PushRelabelReversed(const TerminalTotals& residual) {
  using namespace policy;
  if (kReverseRatio * residual.sink < residual.source) return true;
  return kFewerSitesReverseRatio * residual.sink < residual.source &&
         residual.sinkSites < residual.sourceSites;
}

}  // namespace tovrel
