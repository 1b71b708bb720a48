// The move policy's rules, case by case: which method, with which settings, each kind of move
// gets.
#include "move_policy.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace tovrel {
namespace {

struct PolicyCase {
  const char* name;
  int64_t gridSites;
  double source, sink;
  bool settleNearby;
  MoveMethod method;
  bool treeBudget;         // trees give up after a budget
  bool handsToPseudoflow;  // push-relabel hands over after a few relabels
};
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

constexpr int64_t kSmall = 300 * 400, kLarge = 1280 * 800, kHalfMega = int64_t{1} << 19;
constexpr int64_t kTwoMega = int64_t{1} << 21, kHuge = 4000 * 3000;
constexpr auto kTrees = MoveMethod::kSearchTrees, kPush = MoveMethod::kPushRelabel;

class MovePolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(MovePolicyTest, PlansTheMethod) {
  const PolicyCase& c = GetParam();
  MoveFeatures move;
  move.gridSites = c.gridSites;
  move.moveSites = c.gridSites / 2;
  move.source = c.source;
  move.sink = c.sink;
  // The budget is the larger one under two megapixels while the last budgeted trees finished,
  // and nothing else depends on that.
  for (const bool lastTreesFinished : {true, false}) {
    SCOPED_TRACE(lastTreesFinished ? "last trees finished" : "last trees gave up");
    move.lastTreesFinished = lastTreesFinished;
    const MovePlan plan = PlanMove(move);
    EXPECT_EQ(plan.settleNearby, c.settleNearby);
    EXPECT_EQ(plan.method, c.method);
    const bool trusted = lastTreesFinished && c.gridSites < policy::kTrustedTreeSites;
    const int64_t perSite = trusted ? policy::kTrustedTreeWorkPerSite : policy::kTreeWorkPerSite;
    if (c.method == kTrees) {
      EXPECT_EQ(plan.treeWork, c.treeBudget ? perSite * move.moveSites : kUnlimited);
    }
    EXPECT_EQ(plan.preflowRelabels, c.handsToPseudoflow ? policy::kPreflowRelabels : kUnlimited);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MovePolicyTest,
    ::testing::Values(
        PolicyCase{"SmallSurplus", kSmall, 900, 100, true, kPush, false, false},
        PolicyCase{"SmallFiveFold", kSmall, 500, 100, true, kPush, false, false},
        PolicyCase{"SmallJustUnderFiveFold", kSmall, 499, 100, true, kTrees, false, false},
        PolicyCase{"SmallJustUnderThreeFold", kSmall, 299, 100, false, kTrees, false, false},
        PolicyCase{"SmallBalanced", kSmall, 140, 100, false, kPush, false, false},
        PolicyCase{"SmallJustUnbalanced", kSmall, 150, 100, false, kTrees, false, false},
        PolicyCase{"SmallSinkHeavy", kSmall, 100, 400, false, kTrees, false, false},
        PolicyCase{"SmallBalancedSinkHeavy", kSmall, 100, 140, false, kPush, false, false},
        PolicyCase{"NoCapacity", kSmall, 0, 0, true, kPush, false, false},
        PolicyCase{"JustUnderHalfMegaBalanced", kHalfMega - 1, 100, 100, false, kPush, false,
                   false},
        PolicyCase{"HalfMegaBalanced", kHalfMega, 100, 100, false, kTrees, true, false},
        PolicyCase{"MegaSinkHeavy", kLarge, 100, 400, false, kPush, false, false},
        PolicyCase{"MegaJustUnderTwiceTheSink", kLarge, 100, 199, false, kTrees, true, false},
        PolicyCase{"HalfMegaTwiceTheSink", kHalfMega, 100, 200, false, kPush, false, false},
        PolicyCase{"JustUnderHalfMegaSinkHeavy", kHalfMega - 1, 100, 400, false, kTrees, false,
                   false},
        PolicyCase{"MegaSurplus", kLarge, 1000, 100, true, kPush, false, false},
        PolicyCase{"JustUnderTwoMegaBalanced", kTwoMega - 1, 100, 120, false, kTrees, true, true},
        PolicyCase{"TwoMegaBalanced", kTwoMega, 100, 120, false, kTrees, true, true},
        PolicyCase{"FourMegaBalanced", 2560 * 1600, 100, 120, false, kTrees, true, true},
        PolicyCase{"FourMegaSurplus", 2560 * 1600, 600, 100, true, kPush, false, true},
        PolicyCase{"HugeSinkHeavy", kHuge, 100, 400, false, kPush, false, true},
        PolicyCase{"HugeSurplus", kHuge, 1000, 10, true, kPush, false, true}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(MovePolicy, PushRelabelTurnsAroundWhenTheSinkSideIsClearlySmaller) {
  struct Case {
    double source, sink;
    int64_t sourceSites, sinkSites;
    bool reversed;
  };
  const Case cases[] = {
      {401, 100, 10, 1000, true},   // over four times the sink: whatever the sites
      {400, 100, 1000, 10, true},   // twice or more on fewer sink sites
      {400, 100, 10, 1000, false},  // two to four times, on more sink sites
      {400, 100, 10, 10, false},    // or as many
      {201, 100, 11, 10, true},
      {200, 100, 1000, 10, false},  // not over twice
      {100, 400, 1000, 10, false},
      {0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PushRelabelReversed(TerminalTotals{c.source, c.sink, c.sourceSites, c.sinkSites}),
              c.reversed)
        << c.source << " against " << c.sink << ", sites " << c.sourceSites << " against "
        << c.sinkSites;
  }
}

// Flows are kept for the pairs whose max-flow worked hardest, later moves first at equal work:
// a move 40 moves later outweighs five times the work.
TEST(MovePolicy, KeepsTheFlowsOfHardAndRecentMoves) {
  EXPECT_EQ(KeptFlowPriority(0, 10), -std::numeric_limits<double>::infinity());
  EXPECT_GT(KeptFlowPriority(2000, 10), KeptFlowPriority(1000, 10));
  EXPECT_GT(KeptFlowPriority(1000, 11), KeptFlowPriority(1000, 10));
  EXPECT_GT(KeptFlowPriority(1000, 40), KeptFlowPriority(5000, 0));
  EXPECT_LT(KeptFlowPriority(1000, 20), KeptFlowPriority(5000, 0));
}

}  // namespace
}  // namespace tovrel
