// Single swap moves and the max-flow methods, checked against brute force and the reference.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cut_readout.h"
#include "nearby_flow.h"
#include "ordered_search_tree_maxflow.h"
#include "per_move_maxflow.h"
#include "preflow_maxflow.h"
#include "reference_maxflow.h"
#include "search_tree_maxflow.h"
#include "solver_settings.h"
#include "swap_optimizer.h"
#include "test_problems.h"
#include "tuned_handover.h"

namespace tovrel {
namespace {

using testing::EnergyOf;
using testing::LabelsOf;
using testing::Problem;
using testing::Uniform;

// All 2^k assignments of the move sites; the minimum energy with the fewest beta sites. Also
// reports how many assignments share that optimum, which must be one.
std::vector<int32_t> BruteForceMove(const Problem& p, const std::vector<int32_t>& f, int32_t alpha,
                                    int32_t beta, int* optimumCount) {
  std::vector<size_t> move;
  for (size_t s = 0; s < f.size(); ++s) {
    if (f[s] == alpha || f[s] == beta) move.push_back(s);
  }
  std::vector<int32_t> best = f;
  int64_t bestEnergy = std::numeric_limits<int64_t>::max();
  int bestBetas = 0;
  *optimumCount = 0;
  std::vector<int32_t> g = f;
  // The shift needs fewer than 32 move sites. The largest grids used here have 12, so at most 4096
  // assignments are tried. With no move site the loop runs once and returns the labelling
  // unchanged.
  for (uint32_t bits = 0; bits < (1u << move.size()); ++bits) {
    int betas = 0;
    for (size_t i = 0; i < move.size(); ++i) {
      const bool b = (bits >> i) & 1u;
      // Bit i decides site move[i]: with move sites 0 and 3, bits = 2 gives site 0 alpha and site
      // 3 beta. Sites outside the move keep their label from f, yet still count in the energy
      // through their neighbours.
      g[move[i]] = b ? beta : alpha;
      betas += b ? 1 : 0;
    }
    const int64_t e = EnergyOf(p, g);
    // A strictly better assignment resets the count to one. If bits 1 and 2 reach the same energy
    // with one beta site each, the second does not replace the first but raises the count to 2.
    if (e < bestEnergy || (e == bestEnergy && betas < bestBetas)) {
      bestEnergy = e;
      bestBetas = betas;
      best = g;
      *optimumCount = 1;
    } else if (e == bestEnergy && betas == bestBetas) {
      ++*optimumCount;
    }
  }
  return best;
}

enum class Costs { kQuadratic, kAsymmetric, kExtremeData };

struct MoveCase {
  std::string name;
  Costs costs;
  int trials;
};
// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of the struct's raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class SwapMoveTest : public ::testing::TestWithParam<MoveCase> {};

Problem RandomTinyProblem(std::mt19937& rng, Costs costs) {
  static const int32_t kShapes[][2] = {{2, 2}, {2, 3}, {3, 2}, {3, 3}, {3, 4}, {4, 3}, {1, 5}};
  const auto& shape = kShapes[Uniform(rng, 0, 6)];
  Problem p;
  p.width = shape[0];
  p.height = shape[1];
  p.labels = Uniform(rng, 2, 5);
  const int32_t sites = p.width * p.height;
  switch (costs) {
    case Costs::kQuadratic:
      p.data = testing::RandomData(rng, sites, p.labels, 0, 765);
      // Weight 0 can be drawn too. Sites are then independent, and a tie between two data costs
      // must go to alpha.
      p.smooth = testing::QuadraticSmooth(p.labels, Uniform(rng, 0, 50));
      break;
    case Costs::kAsymmetric:
      // Diagonal at most 40 and off-diagonal at least 20 keep every pair submodular.
      p.data = testing::RandomData(rng, sites, p.labels, 0, 300);
      p.smooth.resize(static_cast<size_t>(p.labels * p.labels));
      for (int32_t a = 0; a < p.labels; ++a) {
        for (int32_t b = 0; b < p.labels; ++b) {
          // Submodularity needs V(a,a) + V(b,b) <= V(a,b) + V(b,a). The left side is at most 20 +
          // 20 = 40 and the right side at least 20 + 20 = 40. The two orders of a pair are drawn
          // separately, so swapping the sites of an edge in the cut would change the energy.
          p.smooth[static_cast<size_t>(a * p.labels + b)] =
              a == b ? Uniform(rng, -20, 20) : Uniform(rng, 20, 150);
        }
      }
      break;
    case Costs::kExtremeData:
      // The difference of two such costs can reach 2^32 - 1, so terminal capacities do not fit in
      // 32 bits.
      p.data = testing::RandomData(rng, sites, p.labels, std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max());
      // At most 5 labels are drawn, so (a - b)^2 is at most 16 and no smoothness term exceeds
      // GCO_MAX_ENERGYTERM.
      p.smooth = testing::QuadraticSmooth(p.labels, GCO_MAX_ENERGYTERM / 16);
      break;
  }
  return p;
}

TEST_P(SwapMoveTest, MatchesBruteForceWithFewestBetaSites) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < GetParam().trials; ++trial) {
    const Problem p = RandomTinyProblem(rng, GetParam().costs);
    std::vector<int32_t> start(static_cast<size_t>(p.width * p.height));
    for (auto& l : start) l = Uniform(rng, 0, p.labels - 1);
    for (int32_t alpha = 0; alpha < p.labels; ++alpha) {
      // Both orders of a pair are tried, because ties favour alpha: (0,1) and (1,0) may end in
      // different labellings of equal energy.
      for (int32_t beta = 0; beta < p.labels; ++beta) {
        if (alpha == beta) continue;
        int optimumCount = 0;
        const std::vector<int32_t> expected = BruteForceMove(p, start, alpha, beta, &optimumCount);
        // The optimal beta sets of a submodular energy are closed under intersection. Two
        // different ones of equal size would share a smaller optimal set, so the one with fewest
        // beta sites is unique and the labels can be compared exactly.
        ASSERT_EQ(optimumCount, 1);
        for (const bool reference : {false, true}) {
          // A new optimiser for each move and solver keeps every comparison starting from the same
          // labelling, with nothing carried over from an earlier move.
          GCoptimizationGridGraph gc(p.width, p.height, p.labels);
          if (reference) gc.SetMoveSolver(std::make_unique<ReferenceMaxflow>());
          gc.SetDataCosts(p.data.data());
          gc.SetSmoothCosts(p.smooth.data());
          for (int32_t s = 0; s < gc.SiteCount(); ++s)
            gc.SetLabel(s, start[static_cast<size_t>(s)]);
          gc.SwapMove(alpha, beta);
          ASSERT_EQ(LabelsOf(gc), expected)
              << "trial " << trial << " move (" << alpha << "," << beta << ")"
              << (reference ? " reference" : " default solver");
          // The labels already match here, so this checks the optimiser's own energy sum against
          // the independent one.
          ASSERT_EQ(gc.Energy(), EnergyOf(p, expected));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Costs, SwapMoveTest,
                         ::testing::Values(MoveCase{"Quadratic", Costs::kQuadratic, 300},
                                           MoveCase{"Asymmetric", Costs::kAsymmetric, 150},
                                           MoveCase{"ExtremeData", Costs::kExtremeData, 100}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// Random binary cuts, denser and with larger capacities than moves of tiny grids produce.
struct CutCase {
  std::string name;
  int32_t width, height;
  // Chance in percent, drawn for each site, that it belongs to the move; 100 takes the whole grid.
  int movePercent;
  // Both bounds are inclusive. A positive terminal is source capacity and a negative one sink
  // capacity.
  int32_t maxTerminal, maxArc;
  // Like moves of photographs: most sites without terminal capacity, every arc the same.
  int zeroTerminalPercent = 0;
  bool uniformArcs = false;
  // Sink capacities drawn up to maxTerminal / sinkDivisor only: far more source capacity, which
  // push-relabel solves turned around.
  int32_t sinkDivisor = 1;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class FastMaxflowTest : public ::testing::TestWithParam<CutCase> {};

// The steps the optimiser takes before its move solver, then the reference for what they leave.
class NearbyThenReference : public GridCutSolver {
 public:
  void Reserve(int32_t siteCount) override {
    // One entry per site of the grid, not per move site. It is zeroed only here, and Solve passes
    // the same array on for one cut after another.
    height_.assign(static_cast<size_t>(siteCount), 0);
    reference_.Reserve(siteCount);
  }
  void Solve(GridCut& cut, uint8_t* sinkSide) override {
    std::vector<uint64_t> needs(NeedWords(int64_t{cut.width} * cut.height), 0);
    for (int32_t i = 0; i < cut.nodeCount; ++i) {
      // A negative terminal is sink capacity still waiting for flow; the sweeps start from these
      // marks.
      if (cut.Terminal(cut.nodes[i]) < 0) MarkNeed(needs.data(), cut.nodes[i]);
    }
    for (int sweep = 0; sweep < 4; ++sweep) SweepSinkCapacity(cut, sweep % 2 == 0, needs.data());
    std::vector<int32_t> work;
    // The list is gathered after the sweeps, from the terminals as they then stand, so it holds
    // just the sites whose sink capacity is still unmet.
    for (int32_t i = 0; i < cut.nodeCount; ++i) {
      if (cut.Terminal(cut.nodes[i]) < 0) work.push_back(cut.nodes[i]);
    }
    PullFromNearby(cut, work, static_cast<size_t>(cut.nodeCount), height_.data(),
                   4 * int64_t{cut.nodeCount}, SolverSettings{}.nearbyHeights);
    for (int32_t i = 0; i < cut.nodeCount; ++i) sinkSide[cut.nodes[i]] = 0;
    // The reference runs only if the flow is not yet maximal, and then continues from the
    // capacities the earlier steps left in the cut.
    if (!MarkSinkReachableIfMaximal(cut, sinkSide)) reference_.Solve(cut, sinkSide);
    // Keeping the lowest bit alone leaves 0 or 1 at each move site, which the test can compare
    // byte for byte with the reference.
    for (int32_t i = 0; i < cut.nodeCount; ++i) sinkSide[cut.nodes[i]] &= 1u;
  }

 private:
  std::vector<uint8_t> height_;
  ReferenceMaxflow reference_;
};

// Search trees that give up after `workLimit` units of work, then push-relabel from the flow
// they leave, handing over to pseudoflow after one global relabel.
std::unique_ptr<GridCutSolver> TreesThenPushRelabel(int64_t workLimit) {
  MovePlan plan;
  plan.Then(MoveMethod::kSearchTrees, workLimit);
  plan.Then(MoveMethod::kPushRelabel, 1);
  plan.Then(MoveMethod::kPseudoflow);
  auto solver = std::make_unique<PerMoveMaxflow>();
  solver->FixPlan(plan);
  return solver;
}

// Push-relabel reading every move turned around.
class TurnedPushRelabel : public PreflowMaxflow {
 public:
  void Solve(GridCut& cut, uint8_t* sinkSide) override {
    // Calling Run directly, without a work limit, applies the turned reading to balanced cuts as
    // well, not just to those where the policy would choose it.
    Run(cut, sinkSide, Budget{kUnlimited, true});
  }
};

// The fast methods against the plain Edmonds-Karp reference.
TEST_P(FastMaxflowTest, SinkSideEqualsReference) {
  const CutCase& c = GetParam();
  std::mt19937 rng(777);
  const auto n = static_cast<size_t>(c.width * c.height);
  // The solvers live through all trials of a case, so state that one cut leaves behind and the
  // next one wrongly picks up shows as a mismatch. The names go into the failure message.
  std::vector<std::pair<const char*, std::unique_ptr<GridCutSolver>>> methods;
  methods.emplace_back("search trees", std::make_unique<SearchTreeMaxflow>());
  methods.emplace_back("search trees, orphans by distance",
                       std::make_unique<OrderedSearchTreeMaxflow>());
  methods.emplace_back("push-relabel", std::make_unique<PreflowMaxflow>());
  methods.emplace_back("push-relabel turned around", std::make_unique<TurnedPushRelabel>());
  methods.emplace_back("picked per move", std::make_unique<PerMoveMaxflow>());
  // This must directly follow the line that adds the method. Later additions may move the
  // unique_ptr inside the vector, but the solver it owns stays where it is, so the pointer remains
  // valid.
  const GridCutSolver* const picked = methods.back().second.get();
  // Pseudoflow alone, and taking over from push-relabel's state as soon as it can.
  methods.emplace_back("pseudoflow alone", std::make_unique<TunedHandover>(0));
  methods.emplace_back("handed over after one relabel", std::make_unique<TunedHandover>(1));
  methods.emplace_back("nearby flow, then the reference", std::make_unique<NearbyThenReference>());
  methods.emplace_back("trees giving up at once", TreesThenPushRelabel(0));
  methods.emplace_back("trees giving up soon", TreesThenPushRelabel(7));
  methods.emplace_back("trees giving up later", TreesThenPushRelabel(50));
  for (auto& method : methods) method.second->Reserve(c.width * c.height);
  ReferenceMaxflow reference;
  bool turned = false;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<int32_t> nodes;
    std::vector<uint8_t> in(n, 0);
    for (int32_t s = 0; s < c.width * c.height; ++s) {
      if (Uniform(rng, 0, 99) < c.movePercent) {
        nodes.push_back(s);
        in[static_cast<size_t>(s)] = 1;
      }
    }
    // Holds the cut as built and is never solved itself; solvers use up capacities, so each gets a
    // copy.
    CutStorage built;
    built.Reserve(c.width * c.height);
    GridCut cut(built, c.width, c.height);
    for (const int32_t s : nodes) {
      if (Uniform(rng, 0, 99) >= c.zeroTerminalPercent) {
        // With maxTerminal 200 and sinkDivisor 8 the range is -25 to 200. With 12 and 8, integer
        // division makes it -1 to 12.
        cut.Terminal(s) = Uniform(rng, -c.maxTerminal / c.sinkDivisor, c.maxTerminal);
      }
      const int32_t x = s % c.width, y = s / c.width;
      // Looking only right and down visits each neighbour pair once, from its left or upper site;
      // both arcs of the pair are set there.
      for (const int d : {kRight, kDown}) {
        const bool exists = d == kRight ? x + 1 < c.width : y + 1 < c.height;
        const int32_t t = s + (d == kRight ? 1 : c.width);
        // The border test must come first: below the last row t lies past the end of `in`, and
        // right of the last column it would be the first site of the next row. Neighbours outside
        // the move get no arc.
        if (!exists || !in[static_cast<size_t>(t)]) continue;
        const int32_t forward = c.uniformArcs ? c.maxArc : Uniform(rng, 0, c.maxArc);
        // Without uniform arcs, about a quarter of the backward arcs are forced to zero, which
        // gives many edges that carry flow one way only.
        const int32_t backward = c.uniformArcs             ? c.maxArc
                                 : Uniform(rng, 0, 3) == 0 ? 0
                                                           : Uniform(rng, 0, c.maxArc);
        // An edge with no capacity either way gets no edge bits. If just one direction is zero,
        // both sites still get their bit, so the bits always mirror each other.
        if (forward + backward == 0) continue;
        cut.Arc(s, d) = forward;
        cut.Arc(t, OppositeDirection(d)) = backward;
        cut.Edges(s) |= static_cast<uint8_t>(1u << d);
        cut.Edges(t) |= static_cast<uint8_t>(1u << OppositeDirection(d));
      }
    }
    const auto sinkSide = [&](GridCutSolver& solver) {
      // The value 2 marks sites outside the move. Since the whole vector is compared, a solver
      // that writes to such a site, or leaves a move site unset, fails too.
      std::vector<uint8_t> side(n, 2);
      CutStorage copy = built;
      cut.Attach(copy);
      cut.nodes = nodes.data();
      cut.nodeCount = static_cast<int32_t>(nodes.size());
      solver.Solve(cut, side.data());
      return side;
    };
    const std::vector<uint8_t> expected = sinkSide(reference);
    for (auto& [name, solver] : methods) {
      // Maximum flows can differ between methods, but the set of nodes that can still reach the
      // sink is the same for all of them, so exact equality is a fair demand.
      ASSERT_EQ(sinkSide(*solver), expected) << name << ", trial " << trial;
      if (solver.get() == picked) turned = turned || solver->Counters().turnedAround;
    }
  }
  // The surplus cases are there to test the turned reading, which the policy picks for them.
  if (c.sinkDivisor > 1) {
    // One turned trial out of the 20 is enough. The other cases are not checked, as the policy may
    // go either way there.
    EXPECT_TRUE(turned);
  }
}

// "Chain" is one site wide, so it has only downward edges and forms a single path of 200 sites,
// the longest way flow may have to travel in these cases.
INSTANTIATE_TEST_SUITE_P(
    Cuts, FastMaxflowTest,
    ::testing::Values(CutCase{"FullGrid", 24, 20, 100, 200, 60},
                      CutCase{"SparseMove", 30, 30, 45, 200, 60},
                      CutCase{"StrongTerminals", 20, 20, 90, 1000000, 50},
                      CutCase{"StrongArcs", 20, 20, 90, 30, 1000000},
                      CutCase{"Chain", 1, 200, 100, 100, 100},
                      CutCase{"FlatRegions", 48, 40, 100, 12, 4, 95, true},
                      CutCase{"FlatSparseMove", 40, 40, 70, 12, 4, 90, true},
                      CutCase{"FlatStrongArcs", 48, 40, 100, 30, 324, 60, true},
                      CutCase{"SourceSurplus", 24, 20, 100, 200, 60, 0, false, 8},
                      CutCase{"FlatSourceSurplus", 48, 40, 100, 12, 4, 90, true, 8}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tovrel
