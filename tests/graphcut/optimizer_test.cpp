// The whole optimiser with its default move solver, with and without label site lists, against
// the same driver with the reference.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "reference_maxflow.h"
#include "swap_optimizer.h"
#include "test_problems.h"

namespace tovrel {
namespace {

using testing::EnergyOf;
using testing::LabelsOf;
using testing::Problem;
using testing::Uniform;

struct GridCase {
  std::string name;
  int32_t width, height, labels;
  int32_t maxWeight;
  bool field;  // smooth-field costs rather than uniform random ones
  int trials;
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class SwapAgainstReferenceTest : public ::testing::TestWithParam<GridCase> {};

// Finds each move's sites by reading every label, as grids too large for site lists do.
class UnlistedGridGraph : public GCoptimizationGridGraph {
 public:
  UnlistedGridGraph(SiteID width, SiteID height, LabelID labels)
      : GCoptimizationGridGraph(width, height, labels) {
    KeepSiteLists(false);
  }
};

TEST_P(SwapAgainstReferenceTest, SameLabelsEnergyAndCycles) {
  const GridCase& c = GetParam();
  std::mt19937 rng(2024);
  for (int trial = 0; trial < c.trials; ++trial) {
    Problem p;
    p.width = c.width;
    p.height = c.height;
    p.labels = c.labels;
    p.data = c.field ? testing::FieldData(rng, p.width, p.height, p.labels)
                     : testing::RandomData(rng, p.width * p.height, p.labels, 0, 765);
    p.smooth = testing::QuadraticSmooth(p.labels, Uniform(rng, 0, c.maxWeight));

    GCoptimizationGridGraph fast(p.width, p.height, p.labels);
    GCoptimizationGridGraph slow(p.width, p.height, p.labels);
    UnlistedGridGraph unlisted(p.width, p.height, p.labels);
    slow.SetMoveSolver(std::make_unique<ReferenceMaxflow>());
    for (GCoptimization* gc : std::initializer_list<GCoptimization*>{&fast, &slow, &unlisted}) {
      gc->SetDataCosts(p.data.data());
      gc->SetSmoothCosts(p.smooth.data());
    }
    const int64_t energy = fast.Swap(3);
    ASSERT_EQ(energy, slow.Swap(3)) << "trial " << trial;
    ASSERT_EQ(LabelsOf(fast), LabelsOf(slow)) << "trial " << trial;
    ASSERT_EQ(energy, unlisted.Swap(3)) << "trial " << trial;
    ASSERT_EQ(LabelsOf(unlisted), LabelsOf(slow)) << "trial " << trial;
    ASSERT_EQ(fast.CyclesRun(), slow.CyclesRun());
    ASSERT_EQ(fast.MovesSolved(), slow.MovesSolved());
    ASSERT_EQ(energy, fast.Energy());
    ASSERT_EQ(energy, EnergyOf(p, LabelsOf(fast)));
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, SwapAgainstReferenceTest,
                         ::testing::Values(GridCase{"Random40x30", 40, 30, 10, 20, false, 3},
                                           GridCase{"Field40x30", 40, 30, 10, 20, true, 3},
                                           GridCase{"Random17x9", 17, 9, 10, 20, false, 10},
                                           GridCase{"FourLabels", 12, 12, 4, 60, false, 10},
                                           GridCase{"RowChain", 60, 1, 10, 20, false, 10},
                                           GridCase{"ColumnChain", 1, 60, 10, 20, true, 10},
                                           GridCase{"SingleSite", 1, 1, 10, 20, false, 5}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// Swap(k) is exactly: cycles from the current labelling while each lowers the energy strictly,
// at most k of them.
TEST(SwapCyclesTest, RunsFurtherCyclesOnlyWhileEnergyDrops) {
  std::mt19937 rng(99);
  for (const int maxCycles : {1, 2, 3, 50}) {
    for (int trial = 0; trial < 6; ++trial) {
      const Problem p = testing::RandomQuadraticProblem(rng, 14, 11, 6, 10, 40);
      GCoptimizationGridGraph whole(p.width, p.height, p.labels);
      GCoptimizationGridGraph stepped(p.width, p.height, p.labels);
      for (auto* gc : {&whole, &stepped}) {
        gc->SetDataCosts(p.data.data());
        gc->SetSmoothCosts(p.smooth.data());
      }
      const int64_t energy = whole.Swap(maxCycles);

      int cycles = 0;
      int64_t previous = stepped.Energy();
      int64_t current = previous;
      do {
        previous = current;
        current = stepped.Swap(1);
        ASSERT_EQ(stepped.CyclesRun(), 1);
        ++cycles;
      } while (current < previous && cycles < maxCycles);
      ASSERT_LE(current, previous);
      EXPECT_EQ(whole.CyclesRun(), cycles);
      EXPECT_EQ(energy, current);
      EXPECT_EQ(LabelsOf(whole), LabelsOf(stepped));
    }
  }
}

// One cycle is the moves (0, n-1), (0, n-2), ..., (0, 1), (1, n-1), ..., (n-2, n-1) in turn.
TEST(SwapCyclesTest, CycleMakesMovesInFixedOrder) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 5; ++trial) {
    const Problem p = testing::RandomQuadraticProblem(rng, 13, 10, 7, 5, 30);
    GCoptimizationGridGraph cycle(p.width, p.height, p.labels);
    GCoptimizationGridGraph moves(p.width, p.height, p.labels);
    for (auto* gc : {&cycle, &moves}) {
      gc->SetDataCosts(p.data.data());
      gc->SetSmoothCosts(p.smooth.data());
      for (int32_t s = 0; s < gc->SiteCount(); ++s) gc->SetLabel(s, Uniform(rng, 0, p.labels - 1));
    }
    // Same start for both.
    for (int32_t s = 0; s < moves.SiteCount(); ++s) moves.SetLabel(s, cycle.Label(s));
    cycle.Swap(1);
    for (int32_t alpha = 0; alpha < p.labels - 1; ++alpha) {
      for (int32_t beta = p.labels - 1; beta > alpha; --beta) moves.SwapMove(alpha, beta);
    }
    EXPECT_EQ(LabelsOf(cycle), LabelsOf(moves));
    EXPECT_EQ(cycle.MovesSolved(), moves.MovesSolved());
  }
}

}  // namespace
}  // namespace tovrel
