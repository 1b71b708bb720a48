// The move policy's rules as properties of the regimes its settings define: whatever the
// settings, each kind of move gets the method and the limits its regime says, on both sides of
// every threshold.
#include "move_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tovrel {
namespace {

// The defaults, and two others that move every threshold, one of them below the defaults'.
std::vector<SolverSettings> SettingsToTry() {
  SolverSettings low;
  low.nearbyRatio = 1.25;
  low.surplusRatio = 2;
  low.balancedRatio = 1.1;
  low.boundedTreeSites = 100;
  low.sinkSurplusRatio = 3;
  low.treeWorkPerSite = 2;
  low.trustedTreeWorkPerSite = 7;
  low.trustedTreeSites = 1000;
  low.handoverSites = 500;
  low.preflowRelabels = 1;
  low.searchTreeSitesLimit = 5000;
  low.reverseRatio = 3;
  low.fewerSitesReverseRatio = 1.5;
  SolverSettings high = low;
  high.nearbyRatio = 10;
  high.surplusRatio = 20;
  high.balancedRatio = 4;
  high.sinkSurplusRatio = 1.5;
  high.handoverSites = 4000;
  high.trustedTreeSites = 50;  // below boundedTreeSites: budgets are never trusted
  high.reverseRatio = 8;
  high.fewerSitesReverseRatio = 8;  // no middle ground
  return {SolverSettings{}, low, high};
}

// Grid sizes on both sides of every grid-size threshold of `s`, and far from them.
std::vector<int64_t> GridSizes(const SolverSettings& s) {
  std::vector<int64_t> sizes{2, 1000000, 12000000};
  for (const int64_t limit :
       {s.boundedTreeSites, s.trustedTreeSites, s.handoverSites, s.searchTreeSitesLimit}) {
    sizes.push_back(limit - 1);
    sizes.push_back(limit);
  }
  return sizes;
}

struct Sides {
  double source, sink;
};
// Terminal totals on both sides of every ratio of `s`, either way round, and empty sides.
std::vector<Sides> Balances(const SolverSettings& s) {
  std::vector<Sides> sides{{0, 0}, {100, 0}, {0, 100}, {100, 100}};
  for (const double r : {s.nearbyRatio, s.surplusRatio, s.balancedRatio, s.sinkSurplusRatio}) {
    for (const double larger : {r * 100, r * 100 - 1}) {
      sides.push_back({larger, 100});
      sides.push_back({100, larger});
    }
  }
  return sides;
}

TEST(MovePolicy, EachRegimeGetsItsMethodWhateverTheSettings) {
  for (const SolverSettings& s : SettingsToTry()) {
    for (const int64_t grid : GridSizes(s)) {
      for (const Sides& sides : Balances(s)) {
        for (const bool lastTreesFinished : {true, false}) {
          MoveFeatures move;
          move.gridSites = grid;
          move.moveSites = std::max<int64_t>(1, grid / 2);
          move.source = sides.source;
          move.sink = sides.sink;
          move.lastTreesFinished = lastTreesFinished;
          const MovePlan plan = PlanMove(move, s);
          SCOPED_TRACE(::testing::Message()
                       << "grid " << grid << ", source " << sides.source << ", sink " << sides.sink
                       << ", last trees finished " << lastTreesFinished << ", surplus ratio "
                       << s.surplusRatio);
          EXPECT_EQ(plan.settleNearby, sides.source >= s.nearbyRatio * sides.sink);

          // Where the source side holds surplusRatio times the sink's, or on grids without
          // search trees, push-relabel; so on small grids where both sides are about equal,
          // and on larger ones where the sink side holds sinkSurplusRatio times the source's.
          const bool surplus = sides.source >= s.surplusRatio * sides.sink;
          const bool bounded = grid >= s.boundedTreeSites;
          const bool balanced = std::max(sides.source, sides.sink) <
                                s.balancedRatio * std::min(sides.source, sides.sink);
          const bool sinkSurplus = sides.sink >= s.sinkSurplusRatio * sides.source;
          const bool pushRelabel =
              surplus || grid >= s.searchTreeSitesLimit || (bounded ? sinkSurplus : balanced);
          // Trees have a budget from boundedTreeSites, the larger one while they finished on
          // grids under trustedTreeSites.
          const bool trusted = lastTreesFinished && grid < s.trustedTreeSites;
          const int64_t perSite = trusted ? s.trustedTreeWorkPerSite : s.treeWorkPerSite;
          const int64_t treeBudget = bounded ? perSite * move.moveSites : kUnlimited;
          // Push-relabel after trees that may give up, handing over to pseudoflow from
          // handoverSites.
          std::vector<std::pair<MoveMethod, int64_t>> expected;
          if (!pushRelabel) expected.emplace_back(MoveMethod::kSearchTrees, treeBudget);
          if (pushRelabel || treeBudget != kUnlimited) {
            const bool handover = grid >= s.handoverSites;
            expected.emplace_back(MoveMethod::kPushRelabel,
                                  handover ? s.preflowRelabels : kUnlimited);
            if (handover) expected.emplace_back(MoveMethod::kPseudoflow, kUnlimited);
          }
          std::vector<std::pair<MoveMethod, int64_t>> planned;
          for (const MoveStep& step : plan) planned.emplace_back(step.method, step.budget);
          EXPECT_EQ(planned, expected);
        }
      }
    }
  }
}

TEST(MovePolicy, PushRelabelTurnsAroundWhenTheSinkSideIsClearlySmaller) {
  for (const SolverSettings& s : SettingsToTry()) {
    const double sink = 100;
    const std::pair<int64_t, int64_t> siteCounts[] = {{10, 1000}, {1000, 10}, {10, 10}};
    for (const double r : {s.reverseRatio, s.fewerSitesReverseRatio}) {
      for (const double source : {r * sink, r * sink + 1, r * sink - 1}) {
        for (const auto& sites : siteCounts) {
          const bool reversed =
              PushRelabelReversed(TerminalTotals{source, sink, sites.first, sites.second}, s);
          // Over reverseRatio times the sink: whatever the sites; over fewerSitesReverseRatio
          // times on fewer sink sites; never at or under that.
          const bool expected =
              source > s.reverseRatio * sink ||
              (source > s.fewerSitesReverseRatio * sink && sites.second < sites.first);
          EXPECT_EQ(reversed, expected) << source << " against " << sink << ", sites "
                                        << sites.first << " against " << sites.second;
        }
      }
    }
    EXPECT_FALSE(PushRelabelReversed(TerminalTotals{0, 0, 0, 0}, s));
  }
}

// Flows are kept for the pairs whose max-flow worked hardest, later moves first at equal work:
// a move d moves later outweighs f times the work exactly when d x keptFlowRecency > log f.
TEST(MovePolicy, KeepsTheFlowsOfHardAndRecentMoves) {
  for (const double recency : {0.0, SolverSettings{}.keptFlowRecency, 0.3}) {
    SolverSettings s;
    s.keptFlowRecency = recency;
    EXPECT_EQ(KeptFlowPriority(0, 10, s), -std::numeric_limits<double>::infinity());
    EXPECT_GT(KeptFlowPriority(2000, 10, s), KeptFlowPriority(1000, 10, s));
    for (const int64_t later : {1, 7, 40}) {
      for (const int64_t times : {2, 5, 30}) {
        const bool outweighs = static_cast<double>(later) * recency > std::log(times);
        EXPECT_EQ(KeptFlowPriority(1000, later, s) > KeptFlowPriority(1000 * times, 0, s),
                  outweighs)
            << "recency " << recency << ", " << later << " moves later, " << times << " x work";
      }
    }
  }
}

}  // namespace
}  // namespace tovrel
