// The optimiser in each regime its settings define, on grids large enough to reach it at the
// default settings or made to reach it on a small grid through the settings: search trees with
// a work budget (from 2^19 sites by default), without one or none at all (from 2^22), push-relabel
// handing hard moves over to pseudoflow (from 2^20), turned around or not, no label site lists
// (from 2^22), few kept flows (from 2^21), bands on threads. Its labels and energy must be those
// of the plain swap driver. A wrong cut from push-relabel, from pseudoflow after the handover,
// from trees that gave up, or a wrong label written back without site lists each fails here.
// (The default thresholds on grids of 2^22 sites and more are checked on the real photographs
// by the benchmark's exactness check.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "per_move_maxflow.h"
#include "plain_swap.h"
#include "solver_settings.h"
#include "swap_optimizer.h"
#include "test_problems.h"

namespace tovrel {
namespace {

using testing::EnergyOf;
using testing::LabelsOf;
using testing::Problem;
using testing::Uniform;

constexpr int32_t kLabels = 6;
constexpr int32_t kWeight = 4;

int32_t Level(int32_t label) { return 255 * label / (kLabels - 1); }

// Cost of label l for a site whose value is `value`, on the tool's 0..765 scale.
int32_t CostOf(int32_t value, int32_t l) { return std::min(765, 3 * std::abs(value - Level(l))); }

// Costs whose moves differ in kind, as on photographs:
// - most sites are indifferent (equal costs for every label) but for a lattice of anchors held
//   to label 0 and sparse spots drawn to other labels, so the moves of label 0 against another
//   are grid-wide with terminal capacity at few sites, the source side ahead;
// - a band of dense noisy costs around a slow ramp, where many sites move and flow goes a short
//   way over many paths;
// - a band of faint noise, the labels' costs apart by a few units only, where smoothness
//   dominates and flow has to cross long distances: on the larger grid push-relabel hands some
//   of its moves over to pseudoflow.
Problem SpottedProblem(int32_t width, int32_t height, unsigned seed) {
  std::mt19937 rng(seed);
  Problem p;
  p.width = width;
  p.height = height;
  p.labels = kLabels;
  p.smooth = testing::QuadraticSmooth(kLabels, kWeight);
  const auto at = [&](int32_t x, int32_t y) {
    return p.data.begin() + (static_cast<ptrdiff_t>(y) * width + x) * kLabels;
  };
  p.data.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * kLabels, 200);
  // Anchors: one site in 16 holds to label 0, so that the indifferent sites stay there rather
  // than follow whichever label the spots favour on the whole.
  for (int32_t y = 0; y < height; y += 4) {
    for (int32_t x = 0; x < width; x += 4) {
      for (int32_t l = 1; l < kLabels; ++l) at(x, y)[l] = 765;
    }
  }
  // Spots: discs of radius 2 to 6, each drawn to a label other than 0.
  const int32_t spots = width * height / 16384;
  for (int32_t i = 0; i < spots; ++i) {
    const int32_t cx = Uniform(rng, 0, width - 1), cy = Uniform(rng, 0, height - 1);
    const int32_t r = Uniform(rng, 2, 6), target = Uniform(rng, 1, kLabels - 1);
    for (int32_t y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y) {
      for (int32_t x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
        for (int32_t l = 0; l < kLabels; ++l) at(x, y)[l] = CostOf(Level(target), l);
      }
    }
  }
  // The dense band, 320 x 96 sites at the left.
  for (int32_t y = height / 3; y < height / 3 + 96; ++y) {
    for (int32_t x = 0; x < 320; ++x) {
      const int32_t value = 255 * x / 320 + Uniform(rng, -60, 60);
      for (int32_t l = 0; l < kLabels; ++l) at(x, y)[l] = CostOf(value, l);
    }
  }
  // The faint band, 64 rows of up to 1024 sites at the right.
  for (int32_t y = height * 2 / 3; y < height * 2 / 3 + 64; ++y) {
    for (int32_t x = std::max(0, width - 1024); x < width; ++x) {
      for (int32_t l = 0; l < kLabels; ++l) at(x, y)[l] = 200 + Uniform(rng, 0, 6);
    }
  }
  return p;
}

// Runs two swap cycles and compares labels and energy with the plain swap driver's `expected`.
void ExpectLabels(GCoptimization& gc, const Problem& p, const std::vector<int32_t>& expected) {
  const int64_t energy = gc.Swap(2);
  const std::vector<int32_t> labels = LabelsOf(gc);
  const auto first = std::mismatch(labels.begin(), labels.end(), expected.begin()).first;
  ASSERT_TRUE(first == labels.end()) << "first differing site " << (first - labels.begin());
  EXPECT_EQ(energy, EnergyOf(p, expected));
}

struct LargeCase {
  std::string name;
  int32_t width, height;
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class LargeGridTest : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeGridTest, SameLabelsAndEnergyAsThePlainDriver) {
  const LargeCase& c = GetParam();
  const Problem p = SpottedProblem(c.width, c.height, 7);
  GCoptimizationGridGraph gc(p.width, p.height, p.labels);
  gc.SetDataCosts(p.data.data());
  gc.SetSmoothCosts(p.smooth.data());
  ExpectLabels(gc, p, PlainSwapLabels(p.data.data(), p.smooth.data(), p.labels, p.height, p.width));
}

// 1024 x 513 is just over 2^19 sites: budgeted trees at the default settings.
INSTANTIATE_TEST_SUITE_P(Grids, LargeGridTest,
                         ::testing::Values(LargeCase{"Over2To19", 1024, 513}));

// The plain driver's labels of the small grid the settings' cases share.
const Problem& SmallProblem() {
  static const Problem p = SpottedProblem(360, 240, 11);
  return p;
}
const std::vector<int32_t>& SmallExpected() {
  static const std::vector<int32_t> labels =
      PlainSwapLabels(SmallProblem().data.data(), SmallProblem().smooth.data(), kLabels, 240, 360);
  return labels;
}

// Runs the small grid's problem with `settings` and `threads` and compares the result with the
// plain driver's; `solver`, when given, is the move solver.
void ExpectThePlainDriversLabels(const SolverSettings& settings, int threads,
                                 std::unique_ptr<GridCutSolver> solver = nullptr) {
  const Problem& p = SmallProblem();
  GCoptimizationGridGraph gc(p.width, p.height, p.labels);
  gc.SetDataCosts(p.data.data());
  gc.SetSmoothCosts(p.smooth.data());
  gc.SetSettings(settings);
  gc.SetThreads(threads);
  if (solver) gc.SetMoveSolver(std::move(solver));
  ExpectLabels(gc, p, SmallExpected());
}

// The default move solver, noting which methods its moves ran.
class WatchedSolver : public PerMoveMaxflow {
 public:
  explicit WatchedSolver(SolveCounters* ran) : ran_(ran) {}
  void Solve(GridCut& cut, uint8_t* sinkSide) override {
    PerMoveMaxflow::Solve(cut, sinkSide);
    *ran_ += Counters();
  }

 private:
  SolveCounters* ran_;
};

// Settings that force a regime on the small grid, and what shows that its moves reached it.
struct RegimeCase {
  std::string name;
  void (*set)(SolverSettings&);
  bool (*reached)(const SolveCounters&);
};
void PrintTo(const RegimeCase& c, std::ostream* os) { *os << c.name; }

class SettingsRegimeTest : public ::testing::TestWithParam<RegimeCase> {};

TEST_P(SettingsRegimeTest, SameLabelsAndEnergyAsThePlainDriver) {
  const RegimeCase& c = GetParam();
  SolverSettings settings;
  c.set(settings);
  // With the optimiser's own solver, which it gives the settings; then with one that watches.
  ExpectThePlainDriversLabels(settings, 1);
  SolveCounters ran;
  auto watched = std::make_unique<WatchedSolver>(&ran);
  watched->SetSettings(settings);
  ExpectThePlainDriversLabels(settings, 1, std::move(watched));
  EXPECT_TRUE(c.reached(ran)) << "trees " << ran.searchTrees << ", push-relabel " << ran.pushRelabel
                              << ", pseudoflow " << ran.pseudoflow << ", turned "
                              << ran.turnedAround;
}

constexpr double kNever = std::numeric_limits<double>::infinity();
bool Any(const SolveCounters&) { return true; }

INSTANTIATE_TEST_SUITE_P(
    Regimes, SettingsRegimeTest,
    ::testing::Values(
        RegimeCase{"BudgetedTreesGivingUp",
                   [](SolverSettings& s) {
                     s.boundedTreeSites = s.trustedTreeSites = 0;
                     s.treeWorkPerSite = 1;
                   },
                   [](const SolveCounters& r) { return r.searchTrees && r.pushRelabel; }},
        RegimeCase{"TrustedTreeBudgets", [](SolverSettings& s) { s.boundedTreeSites = 0; },
                   [](const SolveCounters& r) { return r.searchTrees; }},
        RegimeCase{"TreesForEveryMove",
                   [](SolverSettings& s) {
                     s.surplusRatio = kNever;
                     s.balancedRatio = 0;
                   },
                   [](const SolveCounters& r) { return r.searchTrees && !r.pushRelabel; }},
        RegimeCase{"NoSearchTrees", [](SolverSettings& s) { s.searchTreeSitesLimit = 0; },
                   [](const SolveCounters& r) { return r.pushRelabel && !r.searchTrees; }},
        RegimeCase{"PseudoflowHandover",
                   [](SolverSettings& s) {
                     s.searchTreeSitesLimit = s.handoverSites = 0;
                     s.preflowRelabels = 1;
                   },
                   [](const SolveCounters& r) { return r.pushRelabel && r.pseudoflow; }},
        RegimeCase{"PseudoflowAlone",
                   [](SolverSettings& s) {
                     s.searchTreeSitesLimit = s.handoverSites = 0;
                     s.preflowRelabels = 0;
                   },
                   [](const SolveCounters& r) { return r.pseudoflow && !r.pushRelabel; }},
        RegimeCase{"AlwaysTurnedAround",
                   [](SolverSettings& s) {
                     s.searchTreeSitesLimit = 0;
                     s.reverseRatio = s.fewerSitesReverseRatio = 0;
                   },
                   [](const SolveCounters& r) { return r.turnedAround; }},
        RegimeCase{"NeverTurnedAround",
                   [](SolverSettings& s) {
                     s.searchTreeSitesLimit = 0;
                     s.reverseRatio = s.fewerSitesReverseRatio = kNever;
                   },
                   [](const SolveCounters& r) { return r.pushRelabel && !r.turnedAround; }},
        RegimeCase{"FrequentGlobalRelabels",
                   [](SolverSettings& s) {
                     s.searchTreeSitesLimit = s.handoverSites = 0;
                     s.relabelWorkPerSite = s.gapWorkDivisor = s.relabelCost = 1;
                     s.preflowRelabels = 2;
                   },
                   [](const SolveCounters& r) { return r.pushRelabel && r.pseudoflow; }},
        // As the largest grids run: no site lists, no trees, the handover, few kept flows.
        RegimeCase{"LikeTheLargestGrids",
                   [](SolverSettings& s) {
                     s.listedSitesLimit = s.searchTreeSitesLimit = 0;
                     s.handoverSites = s.manyKeptFlowsSitesLimit = s.trustedTreeSites = 0;
                   },
                   [](const SolveCounters& r) { return r.pseudoflow && !r.searchTrees; }},
        RegimeCase{"NoKeptFlows", [](SolverSettings& s) { s.manyKeptFlowBytesPerSite = 0; }, Any},
        RegimeCase{"NothingSettledNearby", [](SolverSettings& s) { s.nearbyRatio = kNever; }, Any},
        RegimeCase{"EverythingSettledNearby",
                   [](SolverSettings& s) {
                     s.nearbyRatio = 0;
                     s.maxSweeps = 1;
                     s.fewNeedsRatio = s.sweepGainDivisor = 1;
                     s.nearbyFloor = 4;
                     s.nearbyHeights = 2;
                   },
                   Any}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Moves split into bands on several threads (BandedFlow) must give the same labels as one thread
// does. The small grid reaches the split through its settings: moves of a few hundred sites,
// bands of one row each where there are more bands than rows can hold apart, threads left
// without a band, a grid under the size that uses threads at all, which runs as one thread, and
// moves that their bands leave short of maximal finished by pseudoflow alone, bands whose
// search trees have no budget, and the finish straight after the bands or after the bands
// shifted back and forth.
struct BandedCase {
  std::string name;
  int threads;
  int32_t leastSites;
  int bandsPerThread;
  int64_t threadedGridSites = 0;  // 0: leastSites
  int64_t finishRelabels = SolverSettings{}.bandFinishRelabels;
  int64_t bandTreeWork = SolverSettings{}.bandTreeWorkPerSite;
  int64_t boundedTreeSites = SolverSettings{}.boundedTreeSites;  // from where that budget holds
  int shiftedRounds = SolverSettings{}.shiftedBandRounds;
};
void PrintTo(const BandedCase& c, std::ostream* os) { *os << c.name; }

class BandedMoveTest : public ::testing::TestWithParam<BandedCase> {};

TEST_P(BandedMoveTest, SameLabelsAndEnergyAsThePlainDriver) {
  const BandedCase& c = GetParam();
  SolverSettings settings;
  settings.threadedGridSites = c.threadedGridSites > 0 ? c.threadedGridSites : c.leastSites;
  settings.bandLeastSites = c.leastSites;
  settings.threadedPassSites = c.leastSites;
  settings.bandsPerThread = c.bandsPerThread;
  settings.bandFinishRelabels = c.finishRelabels;
  settings.bandTreeWorkPerSite = c.bandTreeWork;
  settings.boundedTreeSites = c.boundedTreeSites;
  settings.shiftedBandRounds = c.shiftedRounds;
  settings.mostThreads = c.threads;
  ExpectThePlainDriversLabels(settings, c.threads);
}

INSTANTIATE_TEST_SUITE_P(
    Threads, BandedMoveTest,
    ::testing::Values(BandedCase{"TwoThreads", 2, 256, 2}, BandedCase{"ThreeThreads", 3, 256, 2},
                      BandedCase{"OneBandPerThread", 2, 256, 1},
                      BandedCase{"BandsOfOneRow", 4, 256, 120},
                      BandedCase{"MoreThreadsThanRows", 300, 256, 1},
                      BandedCase{"GridUnderTheThreadedSize", 2, 256, 2, int64_t{1} << 40},
                      BandedCase{"FinishedByPseudoflowAlone", 2, 256, 2, 0, 0},
                      BandedCase{"BandTreesWithoutBudget", 2, 256, 2, 0, 2, 0, 0},
                      BandedCase{"NoShiftedBands", 2, 256, 2, 0, 2, 2,
                                 SolverSettings{}.boundedTreeSites, 0},
                      BandedCase{"BandsShiftedThrice", 3, 256, 2, 0, 2, 2,
                                 SolverSettings{}.boundedTreeSites, 3}));

}  // namespace
}  // namespace tovrel
