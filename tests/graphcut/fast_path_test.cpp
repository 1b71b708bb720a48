// The optimiser's own handling of a move before any max-flow method: the pushes made while
// building it, the sweeps and the pull from nearby excess (nearby_flow.h), and the hand-over of
// what they leave. Every move is checked against the reference max-flow run on a cut built here
// independently, and the moves of each case must reach the move solver as the case expects.
#include <gtest/gtest.h>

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

using testing::LabelsOf;
using testing::Problem;
using testing::Uniform;

// The reference max-flow, counting the moves it is handed.
class CountingReference : public GridCutSolver {
 public:
  explicit CountingReference(int* solved) : solved_(solved) {}
  void Reserve(int32_t siteCount) override { reference_.Reserve(siteCount); }
  void Solve(GridCut& cut, uint8_t* sinkSide) override {
    ++*solved_;
    reference_.Solve(cut, sinkSide);
  }

 private:
  ReferenceMaxflow reference_;
  int* solved_;
};

// The labels after move (alpha, beta), from the reference on a cut built from the energy alone.
// Needs a symmetric smooth table with a zero diagonal: then each edge between move sites has
// capacity V(alpha, beta) both ways and no terminal terms.
std::vector<int32_t> ExpectedMove(const Problem& p, const std::vector<int32_t>& f, int32_t alpha,
                                  int32_t beta) {
  const auto n = static_cast<size_t>(p.width * p.height);
  const auto v = [&](int32_t a, int32_t b) {
    return p.smooth[static_cast<size_t>(a * p.labels + b)];
  };
  const auto in = [&](int32_t s) {
    return f[static_cast<size_t>(s)] == alpha || f[static_cast<size_t>(s)] == beta;
  };
  std::vector<int32_t> nodes;
  CutStorage storage;
  storage.Reserve(p.width * p.height);
  GridCut cut(storage, p.width, p.height);
  for (int32_t s = 0; s < p.width * p.height; ++s) {
    if (!in(s)) continue;
    nodes.push_back(s);
    int64_t t = int64_t{p.data[static_cast<size_t>(s * p.labels + beta)]} -
                p.data[static_cast<size_t>(s * p.labels + alpha)];
    for (int d = 0; d < 4; ++d) {
      const int32_t x = s % p.width, y = s / p.width;
      const bool exists = d == kLeft    ? x > 0
                          : d == kRight ? x + 1 < p.width
                          : d == kUp    ? y > 0
                                        : y + 1 < p.height;
      if (!exists) continue;
      const int32_t u = s + cut.Offset(d);
      if (!in(u)) {
        const int32_t l = f[static_cast<size_t>(u)];
        t += v(beta, l) - v(alpha, l);
      } else if (v(alpha, beta) > 0) {
        cut.Arc(s, d) = v(alpha, beta);
        cut.Edges(s) |= static_cast<uint8_t>(1u << d);
      }
    }
    cut.Terminal(s) = t;
  }
  std::vector<uint8_t> sinkSide(n, 0);
  cut.nodes = nodes.data();
  cut.nodeCount = static_cast<int32_t>(nodes.size());
  ReferenceMaxflow reference;
  reference.Reserve(p.width * p.height);
  reference.Solve(cut, sinkSide.data());
  std::vector<int32_t> expected = f;
  for (const int32_t s : nodes) expected[static_cast<size_t>(s)] = sinkSide[s] ? beta : alpha;
  return expected;
}

// A corridor one site wide winding through a wall (label 2, outside every move of 0 and 1):
// rows of even y and, between them, one opening at alternate ends. The first corridor site
// holds `excess`, the one `distance` steps along holds `need`, the others neither; the smooth
// costs make every corridor edge carry `capacity` and the wall add nothing.
Problem Corridor(int32_t width, int32_t height, int32_t distance, int32_t excess, int32_t need,
                 int32_t capacity, std::vector<int32_t>& start) {
  Problem p;
  p.width = width;
  p.height = height;
  p.labels = 3;
  p.smooth = {0, capacity, 0, capacity, 0, 0, 0, 0, 0};
  p.data.assign(static_cast<size_t>(width * height * 3), 0);
  start.assign(static_cast<size_t>(width * height), 2);
  std::vector<int32_t> path;
  for (int32_t y = 0; y < height; y += 2) {
    for (int32_t i = 0; i < width; ++i)
      path.push_back((y / 2 % 2 == 0 ? i : width - 1 - i) + y * width);
    if (y + 1 < height) path.push_back((y / 2 % 2 == 0 ? width - 1 : 0) + (y + 1) * width);
  }
  for (const int32_t s : path) start[static_cast<size_t>(s)] = 0;
  // Label 1 costs the terminal value, label 0 nothing: excess where it is positive.
  p.data[static_cast<size_t>(path.front() * 3 + 1)] = excess;
  p.data[static_cast<size_t>(path.at(static_cast<size_t>(distance)) * 3 + 1)] = -need;
  return p;
}

struct FastPathCase {
  std::string name;
  int32_t width, height, labels;
  int32_t dataLo, dataHi;  // data costs drawn from this range (random cases)
  int32_t weightHi;        // quadratic smoothness weight drawn from 1 .. weightHi
  bool field = false;      // data shaped like photographs instead
};
void PrintTo(const FastPathCase& c, std::ostream* os) { *os << c.name; }

class FastPathTest : public ::testing::TestWithParam<FastPathCase> {};

// Every move of random problems, from random labellings; both ways of finishing a move occur
// where the data lean towards one side.
TEST_P(FastPathTest, EveryMoveMatchesReference) {
  const FastPathCase& c = GetParam();
  std::mt19937 rng(2024);
  int handedOver = 0, moves = 0;
  for (int trial = 0; trial < 6; ++trial) {
    Problem p;
    p.width = c.width;
    p.height = c.height;
    p.labels = c.labels;
    p.data = c.field ? testing::FieldData(rng, c.width, c.height, c.labels)
                     : testing::RandomData(rng, c.width * c.height, c.labels, c.dataLo, c.dataHi);
    p.smooth = testing::QuadraticSmooth(c.labels, Uniform(rng, 1, c.weightHi));
    GCoptimizationGridGraph gc(p.width, p.height, p.labels);
    gc.SetMoveSolver(std::make_unique<CountingReference>(&handedOver));
    gc.SetDataCosts(p.data.data());
    gc.SetSmoothCosts(p.smooth.data());
    for (int32_t s = 0; s < gc.SiteCount(); ++s) gc.SetLabel(s, Uniform(rng, 0, c.labels - 1));
    // Two cycles, so that later moves start from labellings the optimiser made itself.
    for (int cycle = 0; cycle < 2; ++cycle) {
      for (int32_t alpha = 0; alpha + 1 < c.labels; ++alpha) {
        for (int32_t beta = c.labels - 1; beta > alpha; --beta) {
          const std::vector<int32_t> expected = ExpectedMove(p, LabelsOf(gc), alpha, beta);
          gc.SwapMove(alpha, beta);
          ++moves;
          ASSERT_EQ(LabelsOf(gc), expected) << "trial " << trial << " cycle " << cycle << " move ("
                                            << alpha << "," << beta << ")";
        }
      }
    }
  }
  EXPECT_GT(handedOver, 0);
  EXPECT_LT(handedOver, moves);
}

INSTANTIATE_TEST_SUITE_P(Problems, FastPathTest,
                         ::testing::Values(FastPathCase{"Field", 48, 36, 6, 0, 0, 12, true},
                                           // Data costs that favour neither label: most moves
                                           // reach the move solver.
                                           FastPathCase{"RandomData", 32, 24, 4, 0, 765, 60},
                                           // Costs 0 or 1 and weight 1: many sites with no terminal
                                           // capacity, many equal minima.
                                           FastPathCase{"Ties", 32, 24, 3, 0, 1, 1},
                                           FastPathCase{"FewTies", 32, 24, 3, 0, 3, 2}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

struct CorridorCase {
  std::string name;
  int32_t width, height, distance, excess, need, capacity;
  bool handedOver;  // whether the move needs the move solver
};
void PrintTo(const CorridorCase& c, std::ostream* os) { *os << c.name; }

class CorridorTest : public ::testing::TestWithParam<CorridorCase> {};

TEST_P(CorridorTest, MatchesReference) {
  const CorridorCase& c = GetParam();
  std::vector<int32_t> start;
  const Problem p = Corridor(c.width, c.height, c.distance, c.excess, c.need, c.capacity, start);
  const std::vector<int32_t> expected = ExpectedMove(p, start, 0, 1);
  int handedOver = 0;
  GCoptimizationGridGraph gc(p.width, p.height, p.labels);
  gc.SetMoveSolver(std::make_unique<CountingReference>(&handedOver));
  gc.SetDataCosts(p.data.data());
  gc.SetSmoothCosts(p.smooth.data());
  for (int32_t s = 0; s < gc.SiteCount(); ++s) gc.SetLabel(s, start[static_cast<size_t>(s)]);
  gc.SwapMove(0, 1);
  EXPECT_EQ(LabelsOf(gc), expected);
  EXPECT_EQ(handedOver, c.handedOver ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Corridors, CorridorTest,
    ::testing::Values(
        // The steps before the move solver run when the source side holds at least three times
        // the sink side's terminal capacity, as in most easy moves.
        // Settled by the pushes between neighbours: the need sits next to the excess.
        CorridorCase{"Neighbours", 8, 5, 1, 100, 10, 10, false},
        // Settled by a sweep along the first row.
        CorridorCase{"SameRow", 30, 5, 25, 100, 10, 10, false},
        // Settled by the pull: a few turns, each sweep covering one leg only.
        CorridorCase{"FewTurns", 3, 9, 9, 100, 10, 10, false},
        // Carried the whole way by the pull, the need taken over site by site.
        CorridorCase{"ManyTurns", 4, 60, 140, 100, 10, 10, false},
        // Beyond the pull's budget: handed over.
        CorridorCase{"Far", 50, 99, 2400, 100, 10, 10, true},
        // Exactly balanced, far apart: too much sink capacity for those steps, so the move
        // solver gets the move as built; no capacity is left anywhere after it, and every site
        // keeps alpha.
        CorridorCase{"Balanced", 30, 5, 20, 7, 7, 7, true},
        // More need than excess: what is left reaches back over the whole corridor.
        CorridorCase{"NeedLeft", 30, 5, 20, 7, 12, 20, true},
        // An edge narrower than the need: it saturates, and what is left on either end stays
        // there without the move solver.
        CorridorCase{"NarrowEdge", 30, 5, 20, 120, 12, 5, false}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tovrel
