// Limits, refusals and small exact cases of the optimiser, one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "swap_optimizer.h"
#include "test_problems.h"

namespace tovrel {
namespace {

using testing::EnergyOf;
using testing::LabelsOf;
using testing::Problem;

constexpr const char* kSmoothTooLarge =
    "Smooth cost term was larger than GCO_MAX_ENERGYTERM; danger of integer overflow.";
constexpr const char* kNonSubmodular =
    "Non-submodular expansion term detected; smooth costs must be a metric for expansion";

using CostFn = std::function<void(Problem&)>;
using RunFn = std::function<void(GCoptimization&)>;
using CheckFn = std::function<void(const GCoptimization&, const Problem&)>;

// Returns a filler that runs later, inside the test, once the problem's size is set; it captures
// by value because the arguments are gone by then. The seed depends only on the arguments, so a
// case sees the same costs on every run, and the unsigned arithmetic keeps a weight of -1 well
// defined.
CostFn RandomCosts(int32_t weight, int32_t maxData = 765) {
  return [=](Problem& p) {
    std::mt19937 rng(static_cast<uint32_t>(weight) * 31u + static_cast<uint32_t>(maxData));
    p.data = testing::RandomData(rng, p.width * p.height, p.labels, 0, maxData);
    p.smooth = testing::QuadraticSmooth(p.labels, weight);
  };
}

// With equal data costs everywhere only the smooth terms tell labellings apart, so a uniform
// labelling is already optimal for a positive weight.
CostFn ConstantDataCosts(int32_t value, int32_t weight) {
  return [=](Problem& p) {
    p.data.assign(static_cast<size_t>(p.width * p.height * p.labels), value);
    p.smooth = testing::QuadraticSmooth(p.labels, weight);
  };
}

// Labels 0 and 1 form a non-submodular pair; label 0 next to label 2 has a too large term.
CostFn OrderingCosts() {
  // For labels 0 and 1 the equal pairs cost 5 + 5 = 10 and the unequal ones 1 + 1 = 2, hence the
  // non-submodular pair. A labelling that contains both faults shows by its error which pair was
  // checked first: 0, 1, 2 in a row meets the pair 0|1 first, and 0, 2, 1 meets 0|2.
  return [](Problem& p) {
    p.data.assign(static_cast<size_t>(p.width * p.height * p.labels), 0);
    p.smooth = {5, 1, GCO_MAX_ENERGYTERM + 1, 1, 5, 1, GCO_MAX_ENERGYTERM + 1, 1, 0};
  };
}

RunFn SwapCycles(int cycles) {
  return [=](GCoptimization& gc) { gc.Swap(cycles); };
}
RunFn Move(int32_t alpha, int32_t beta) {
  return [=](GCoptimization& gc) { gc.SwapMove(alpha, beta); };
}

// Stands for a solver that cannot get its memory. The test catches GCException alone, so the
// optimiser has to turn this std::bad_alloc into one.
class FailingSolver : public GridCutSolver {
 public:
  void Reserve(int32_t) override { throw std::bad_alloc(); }
  void Solve(GridCut&, uint8_t*) override {}
};

// One row of the table: a problem, a starting labelling, an action, and either the error it must
// raise or a check of the result. The check is not run for rows that expect an error.
struct EdgeCase {
  std::string name;
  int32_t width, height, labels;
  // Null in rows refused for their label or site count; the cost tables then stay empty.
  CostFn costs;
  std::vector<int32_t> start;  // empty: the constructor's all-zero labelling
  RunFn run;
  const char* error;  // nullptr when the run must succeed
  CheckFn check;      // after a successful run
};
// Lets GoogleTest print a case by its name instead of dumping the bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class EdgeCaseTest : public ::testing::TestWithParam<EdgeCase> {};

// Builds the problem, applies the start labels and runs the action. A refused run must give the
// exact message and leave the labels as they were; a successful one must report the energy that
// EnergyOf computes separately from the final labels.
TEST_P(EdgeCaseTest, Behaves) {
  const EdgeCase& c = GetParam();
  Problem p;
  p.width = c.width;
  p.height = c.height;
  p.labels = c.labels;
  if (c.costs) c.costs(p);
  // Declared outside the try block so that the labels can still be read after a refusal. It stays
  // null when the constructor itself throws.
  std::unique_ptr<GCoptimizationGridGraph> gc;
  std::vector<int32_t> before;
  const char* thrown = nullptr;
  try {
    gc = std::make_unique<GCoptimizationGridGraph>(c.width, c.height, c.labels);
    gc->SetDataCosts(p.data.data());
    gc->SetSmoothCosts(p.smooth.data());
    // A start list may be shorter than the grid; the remaining sites keep label 0.
    for (size_t s = 0; s < c.start.size(); ++s) {
      gc->SetLabel(static_cast<int32_t>(s), c.start[s]);
    }
    // Taken after the start labels and before the run, so any label that a refused run changed
    // would show.
    before = LabelsOf(*gc);
    c.run(*gc);
  } catch (const GCException& e) {
    thrown = e.message;
  }
  if (c.error != nullptr) {
    ASSERT_NE(thrown, nullptr) << "expected: " << c.error;
    EXPECT_STREQ(thrown, c.error);
    if (gc) {
      EXPECT_EQ(LabelsOf(*gc), before) << "labels changed before the refusal";
    }
    return;
  }
  ASSERT_EQ(thrown, nullptr) << thrown;
  EXPECT_EQ(gc->Energy(), EnergyOf(p, LabelsOf(*gc)));
  if (c.check) c.check(*gc, p);
}

// The ASSERT leaves only this helper, so one wrong site is reported and the calling check goes on.
void ExpectAllLabels(const GCoptimization& gc, int32_t label) {
  for (int32_t s = 0; s < gc.SiteCount(); ++s) ASSERT_EQ(gc.Label(s), label) << "site " << s;
}

// Weight 123456 puts the largest term, 9 * 9 * 123456 = 9,999,936, just under the limit.
void LowersEnergyWithLargestTermAtLimit(const GCoptimization& gc, const Problem& p) {
  // Dividing by the 10 labels gives the site count, so this is the energy of the all-zero
  // labelling the run started from.
  EXPECT_LT(gc.Energy(), EnergyOf(p, std::vector<int32_t>(p.data.size() / 10, 0)));
}
// Any split of the grid costs a smooth term at the limit, more than all data costs together, so
// every site takes the label of least total data cost.
void AllCheapestUniformLabel(const GCoptimization& gc, const Problem& p) {
  // Data costs are stored site by site with two labels each, so even entries belong to label 0 and
  // odd ones to label 1. The 20 sites cost at most 20 * 765 = 15,300 in total, far below one
  // smooth term of 10,000,000.
  int64_t total[2] = {0, 0};
  for (size_t i = 0; i < p.data.size(); ++i) total[i % 2] += p.data[i];
  ExpectAllLabels(gc, total[1] < total[0] ? 1 : 0);
}
// With zero weight the sites are independent. std::min_element returns the first minimum, so a tie
// must go to the lowest label.
void LowestCheapestLabels(const GCoptimization& gc, const Problem& p) {
  for (int32_t s = 0; s < gc.SiteCount(); ++s) {
    const auto first = p.data.begin() + s * p.labels;
    EXPECT_EQ(gc.Label(s), std::min_element(first, first + p.labels) - first) << "site " << s;
  }
}
// The first cycle finds nothing to lower, so the second of the two allowed is not run.
void ZeroAfterOneCycle(const GCoptimization& gc, const Problem&) {
  ExpectAllLabels(gc, 0);
  EXPECT_EQ(gc.CyclesRun(), 1);
}
void TwoCycles(const GCoptimization& gc, const Problem&) { EXPECT_EQ(gc.CyclesRun(), 2); }
// A single site has no neighbours, so data costs 7, 2 and 5 alone decide for label 1.
void MiddleLabel(const GCoptimization& gc, const Problem&) { EXPECT_EQ(gc.Label(0), 1); }
// Sites 0 to 2 hold label 0 and pay 1, 20 and 300; site 3 holds label 1 and pays nothing. Two of
// the four pairs touch site 3 and cost 7 each, 335 in all. A site or pair counted twice would
// change the sum.
void FourPairsOnce(const GCoptimization& gc, const Problem&) {
  EXPECT_EQ(gc.Energy(), 1 + 20 + 300 + 2 * 7);
}
// Uses labels 0 and 1 only, so a move between 2 and 3 finds no sites.
const std::vector<int32_t> kUntouchedStart = {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1};
void NothingMoved(const GCoptimization& gc, const Problem&) {
  EXPECT_EQ(gc.MovesSolved(), 0);
  EXPECT_EQ(LabelsOf(gc), kUntouchedStart);
}

// Random costs in which label 1 is the cheaper one overall, so that sites must move off label 0.
void TwoLabelsAtLimitCosts(Problem& p) {
  // With two labels the largest term is 1 * 1 * weight, exactly the limit, which is still
  // accepted.
  RandomCosts(GCO_MAX_ENERGYTERM)(p);
  for (size_t i = 1; i < p.data.size(); i += 2) p.data[i] /= 4;
}
// Every term within the limit, but a pair of move sites needs a capacity past 32 bits.
void FarApartCosts(Problem& p) {
  p.data.assign(static_cast<size_t>(p.width * p.height * p.labels), 0);
  // An edge between two move sites needs V(0,1) + V(1,0) - V(0,0) - V(1,1), here 0 + 0 + 2^31 +
  // 2^31 = 2^32.
  p.smooth = {std::numeric_limits<int32_t>::min(), 0, 0, std::numeric_limits<int32_t>::min()};
}

void SingleSiteCosts(Problem& p) {
  p.data = {7, 2, 5};
  p.smooth = {0, 1, 2, 1, 0, 1, 2, 1, 0};
}
// Distinct data costs per site, so each is seen to count once; the 2x2 layout has four pairs.
void TwoByTwoCosts(Problem& p) {
  p.data = {1, 0, 20, 0, 300, 0, 4000, 0};
  p.smooth = {0, 7, 7, 0};
}
// Labels 2 and 3 have terms far past the limit, but no site holds either.
void UnusedLabelsTooLarge(Problem& p) {
  p.data.assign(48, 0);
  p.smooth = testing::QuadraticSmooth(4, 1);
  // Both orders of the pair are raised, keeping the table symmetric. The move of 2 and 3 must
  // succeed because smooth terms are checked only for pairs that occur.
  p.smooth[2 * 4 + 3] = p.smooth[3 * 4 + 2] = GCO_MAX_ENERGYTERM + 1;
}
// Every site would rather take label 0, but the 0 next to the 9 fails the check first.
void AllPreferZero(Problem& p) {
  // The start has ten sites at 8, then a 0 and a 9. The pair 0|8 costs 64 * 123457 = 7,901,248 and
  // passes, while 0|9 costs 10,000,017. The refusal therefore comes at the last sites, and the
  // earlier ones must not have switched by then.
  p.data.assign(120, 765);
  for (size_t s = 0; s < 12; ++s) p.data[s * 10] = 0;
  p.smooth = testing::QuadraticSmooth(10, 123457);
}

// For cases that check the energy of the start labelling itself.
void NoRun(GCoptimization&) {}
void SwapWithoutMemory(GCoptimization& gc) {
  gc.SetMoveSolver(std::make_unique<FailingSolver>());
  gc.Swap(1);
}
// SiteCount() is one past the last valid index.
void ReadPastLastSite(GCoptimization& gc) { gc.Label(gc.SiteCount()); }
// Takes back the data costs the test has already set, so that Swap finds them missing.
void SwapWithoutDataCosts(GCoptimization& gc) {
  gc.SetDataCosts(nullptr);
  gc.Swap(1);
}
void SetLabelPastLast(GCoptimization& gc) { gc.SetLabel(0, gc.LabelCount()); }

const char* const kLabelCount = "Number of labels must be >= 2";
const char* const kSiteCount = "Number of sites must be >= 1";

// clang-format off
const EdgeCase kEdgeCases[] = {
  // name, width, height, labels, costs, start, run, error, check
  {"TenLabelsLargestTermAtLimit", 8, 6, 10, RandomCosts(123456), {}, SwapCycles(2), nullptr,
   LowersEnergyWithLargestTermAtLimit},
  {"TenLabelsTermPastLimit", 8, 6, 10, RandomCosts(123457),
   {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4}, SwapCycles(2),
   kSmoothTooLarge, nullptr},
  {"TwoLabelsAtLimit", 5, 4, 2, TwoLabelsAtLimitCosts, {}, SwapCycles(2), nullptr,
   AllCheapestUniformLabel},
  {"TwoLabelsPastLimit", 5, 4, 2, RandomCosts(GCO_MAX_ENERGYTERM + 1), {}, SwapCycles(2),
   kSmoothTooLarge, nullptr},
  {"NegativeWeight", 2, 2, 3, RandomCosts(-1), {}, SwapCycles(2), kNonSubmodular, nullptr},
  {"NegativeWeightChain", 2, 1, 2, RandomCosts(-1), {}, SwapCycles(1), kNonSubmodular, nullptr},
  {"ZeroWeightTakesLowestCheapestLabel", 7, 6, 5, RandomCosts(0, 3), {}, SwapCycles(2), nullptr,
   LowestCheapestLabels},
  {"EqualDataKeepsZeroInOneCycle", 9, 7, 10, ConstantDataCosts(100, 4), {}, SwapCycles(2),
   nullptr, ZeroAfterOneCycle},
  {"FirstCycleLowersSoSecondRuns", 9, 7, 10, RandomCosts(4), {}, SwapCycles(2), nullptr,
   TwoCycles},
  {"OneLabel", 3, 3, 1, nullptr, {}, SwapCycles(1), kLabelCount, nullptr},
  {"OneLabelNoSites", 0, 0, 1, nullptr, {}, SwapCycles(1), kLabelCount, nullptr},
  {"NoSites", 0, 5, 2, nullptr, {}, SwapCycles(1), kSiteCount, nullptr},
  {"NegativeSize", -2, -3, 2, nullptr, {}, SwapCycles(1), kSiteCount, nullptr},
  {"TooManySites", 65536, 65536, 2, nullptr, {}, SwapCycles(1),
   "Number of sites must fit in a 32-bit signed index", nullptr},
  {"SingleSite", 1, 1, 3, SingleSiteCosts, {}, SwapCycles(2), nullptr, MiddleLabel},
  {"TwoByTwoCountsFourPairsOnce", 2, 2, 2, TwoByTwoCosts, {0, 0, 0, 1}, NoRun, nullptr,
   FourPairsOnce},
  {"MoveWithoutItsLabelsChecksNothing", 4, 3, 4, UnusedLabelsTooLarge, kUntouchedStart,
   Move(2, 3), nullptr, NothingMoved},
  {"NonSubmodularPairBeforeLargeMixedPair", 3, 1, 3, OrderingCosts(), {0, 1, 2}, Move(0, 1),
   kNonSubmodular, nullptr},
  {"LargeMixedPairBeforeNonSubmodularPair", 3, 1, 3, OrderingCosts(), {0, 2, 1}, Move(0, 1),
   kSmoothTooLarge, nullptr},
  {"RightNeighbourPairBeforeLowerOne", 2, 2, 3, OrderingCosts(), {0, 1, 2, 2}, Move(0, 1),
   kNonSubmodular, nullptr},
  {"LowerNeighbourPairBeforeNextSite", 2, 2, 3, OrderingCosts(), {0, 2, 1, 1}, Move(0, 1),
   kSmoothTooLarge, nullptr},
  {"LateRefusalKeepsAllLabels", 4, 3, 10, AllPreferZero, {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 9},
   Move(0, 8), kSmoothTooLarge, nullptr},
  {"NoWorkingMemory", 6, 6, 3, RandomCosts(4), {}, SwapWithoutMemory, "Not enough memory!",
   nullptr},
  {"SiteOutOfRange", 3, 3, 3, RandomCosts(4), {}, ReadPastLastSite, "Site index out of range",
   nullptr},
  {"SmoothCostsTooFarApart", 2, 1, 2, FarApartCosts, {0, 1}, Move(0, 1),
   "Smooth costs too far apart for 32-bit flow capacities", nullptr},
  {"NoDataCosts", 3, 3, 3, RandomCosts(4), {}, SwapWithoutDataCosts,
   "Data and smooth costs must be set first", nullptr},
  {"MoveLabelOutOfRange", 3, 3, 3, RandomCosts(4), {}, Move(0, 3), "Label out of range", nullptr},
  {"SetLabelOutOfRange", 3, 3, 3, RandomCosts(4), {}, SetLabelPastLast, "Label out of range",
   nullptr},
  {"MoveWithOneLabel", 3, 3, 3, RandomCosts(4), {0, 1, 2}, Move(1, 1),
   "A swap move needs two different labels", nullptr},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, EdgeCaseTest, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tovrel
