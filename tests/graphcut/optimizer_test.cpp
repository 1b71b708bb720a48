// The whole optimiser with its default move solver, with and without label site lists, against
// the same driver with the reference.
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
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
                                           // The last label with a bit of its own in the
                                           // unlisted search's blocks, and one beyond.
                                           GridCase{"SixtyFourLabels", 40, 20, 64, 3, true, 1},
                                           GridCase{"SeventyLabels", 40, 20, 70, 3, true, 1},
                                           GridCase{"RowChain", 60, 1, 10, 20, false, 10},
                                           GridCase{"ColumnChain", 1, 60, 10, 20, true, 10},
                                           GridCase{"SingleSite", 1, 1, 10, 20, false, 5}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// Costs near the number types' limits, against the reference: data costs up to INT32_MAX, so
// that terminal capacities pass 32 bits, and smoothness terms whose edges take the largest arcs
// the capacity contract allows.
TEST(SwapNearLimits, SameLabelsAndEnergyAsTheReference) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Equal labels paid this far below zero, and unequal ones 0: each edge's arcs sum to
  // 2,146,000,000.
  constexpr int32_t kDeepDiagonal = -1'073'000'000;
  const struct {
    const char* name;
    int32_t labels;
    int32_t dataLo, dataHi;
    bool extremes;      // every data cost dataLo or dataHi, none between
    bool deepDiagonal;  // otherwise wtreg * (a - b)^2 with the largest wtreg the optimiser takes
  } cases[] = {
      {"data near INT32_MAX, largest wtreg", 4, kMax - 40'000'000, kMax, false, false},
      {"data 0 or INT32_MAX, largest wtreg", 4, 0, kMax, true, false},
      {"data over the whole range, largest wtreg", 10, 0, kMax, false, false},
      {"arcs near INT32_MAX", 3, kMax - 40'000'000, kMax, false, true},
  };
  std::mt19937 rng(31);
  for (const auto& c : cases) {
    Problem p;
    p.width = 14;
    p.height = 11;
    p.labels = c.labels;
    p.data = testing::RandomData(rng, p.width * p.height, p.labels, c.dataLo, c.dataHi);
    for (int32_t& d : p.data) {
      if (c.extremes) d = d % 2 == 0 ? c.dataLo : c.dataHi;
    }
    const int32_t span = (c.labels - 1) * (c.labels - 1);
    p.smooth = testing::QuadraticSmooth(p.labels, c.deepDiagonal ? 0 : GCO_MAX_ENERGYTERM / span);
    for (int32_t l = 0; c.deepDiagonal && l < c.labels; ++l) {
      p.smooth[static_cast<size_t>(l * c.labels + l)] = kDeepDiagonal;
    }
    GCoptimizationGridGraph fast(p.width, p.height, p.labels);
    GCoptimizationGridGraph slow(p.width, p.height, p.labels);
    GCoptimizationGridGraph stepwise(p.width, p.height, p.labels);
    slow.SetMoveSolver(std::make_unique<ReferenceMaxflow>());
    for (GCoptimization* gc : std::initializer_list<GCoptimization*>{&fast, &slow, &stepwise}) {
      gc->SetDataCosts(p.data.data());
      gc->SetSmoothCosts(p.smooth.data());
    }
    const int64_t energy = fast.Swap(2);
    EXPECT_EQ(energy, slow.Swap(2)) << c.name;
    EXPECT_EQ(LabelsOf(fast), LabelsOf(slow)) << c.name;
    EXPECT_EQ(energy, EnergyOf(p, LabelsOf(fast))) << c.name;
    EXPECT_GT(fast.MovesSolved(), 0) << c.name;
    // Every move is a minimum cut over its two labels, so it never raises the energy as the
    // costs define it: a capacity that lost its high bits would.
    int64_t before = EnergyOf(p, LabelsOf(stepwise));
    for (int32_t alpha = 0; alpha < c.labels; ++alpha) {
      for (int32_t beta = alpha + 1; beta < c.labels; ++beta) {
        stepwise.SwapMove(alpha, beta);
        const int64_t after = EnergyOf(p, LabelsOf(stepwise));
        EXPECT_LE(after, before) << c.name << ", move " << alpha << "-" << beta;
        before = after;
      }
    }
  }
}

// The debug builds' check of the capacity contract, on a move of two sites side by side.
TEST(GridCut, ArcsKeepTheContractOnlyWithinInt32) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const struct {
    int32_t right, left;  // site 0's arc to site 1 and back
    uint8_t edgeBits;     // of site 0; site 1 gets the mirror
    bool keeps;
  } cases[] = {
      {kMax - 5, 5, 1u << kRight, true},
      {kMax - 5, 6, 1u << kRight, false},
      {-1, 0, 1u << kRight, false},
      {kMax, kMax, 0, true},  // an edge that carries nothing
  };
  for (const auto& c : cases) {
    const int32_t nodes[] = {0, 1};
    CutStorage storage;
    storage.Reserve(2);
    GridCut cut(storage, 2, 1);
    cut.nodes = nodes;
    cut.nodeCount = 2;
    cut.Arc(0, kRight) = c.right;
    cut.Arc(1, kLeft) = c.left;
    cut.Edges(0) = c.edgeBits;
    cut.Edges(1) = static_cast<uint8_t>(c.edgeBits != 0 ? 1u << kLeft : 0);
    EXPECT_EQ(cut.ArcsKeepTheContract(), c.keeps) << c.right << " + " << c.left;
  }
}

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
