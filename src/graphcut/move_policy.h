// How a swap move is solved: every rule that picks a max-flow method, or its settings, from the
// move's features lives here. The rules were set by solving the moves of real camera photographs
// (1 and 4 megapixels) and of the small sample photos with each method (move_bench survey).
//
// What decides is mainly the balance of terminal capacity and the grid's size:
// - Where the source side holds many times the sink side's capacity, most excess reaches no
//   sink; push-relabel's global relabels find the little flow that can move in a few passes,
//   and flow to neighbours and sweeps (nearby_flow.h) often settle the move before that.
// - Otherwise the flow goes a short way over many paths, which search trees do best, unless
//   both sides hold about the same capacity on a small grid, where flow crosses long distances
//   and whole-excess pushes win. On larger grids trees get a work budget: moves that need more
//   go on from the trees' flow with push-relabel, which on the largest grids hands the hardest
//   moves to pseudoflow. There, moves whose sink side holds twice the source side or more go
//   to push-relabel straight away: its few excess sites find sink capacity within a few global
//   relabels, where the trees grow over the whole of the large sink side.
// - Under two megapixels the trees' budget is three times as large while the last budgeted
//   trees finished: on some photos the trees finish most moves at 4 to 12 units of work per
//   site, on others many moves need 15 to 55, and those come in runs. On larger grids the
//   trees' steps cost more (less of their arrays stays in cache) and push-relabel finishes
//   such moves sooner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "grid_cut.h"
#include "solver_settings.h"

namespace tovrel {

// A move as built, before any flow moved.
struct MoveFeatures {
  int64_t gridSites = 0;
  int64_t moveSites = 0;
  double source = 0;  // total terminal capacity from the source
  double sink = 0;    // total terminal capacity to the sink
  // Whether the last move given to search trees with a work budget finished within it (true
  // before any): a photo's moves that need trees for long tend to come in runs.
  bool lastTreesFinished = true;
};

// The features of a cut: its built totals where the builder gave them, else its residuals' sums.
MoveFeatures MeasureCut(const GridCut& cut);

struct TerminalTotals {
  double source = 0;
  double sink = 0;
  int64_t sourceSites = 0;  // sites with capacity from the source left
  int64_t sinkSites = 0;    // and to the sink
};
// The residual terminal capacities of a cut's sites, summed in floating point (only ratios
// matter, and they must not overflow), and the sites that hold them.
TerminalTotals SumTerminals(const GridCut& cut);

// The max-flow methods of the move solver, in the order a plan may chain them.
enum class MoveMethod : uint8_t { kSearchTrees, kPushRelabel, kPseudoflow };
constexpr std::size_t kMoveMethods = 3;

// One method's turn at a move and its budget: search trees give the move on after this much work
// (sites grown from, orphans adopted and arcs augmented along), push-relabel after this many
// global relabels; pseudoflow always finishes.
struct MoveStep {
  MoveMethod method = MoveMethod::kPushRelabel;
  int64_t budget = kUnlimited;
};

struct MovePlan {
  // Flow to neighbours, sweeps and a pull from nearby excess before the methods.
  bool settleNearby = false;
  // The methods in turn, each going on from the flow of the one before, which spent its budget.
  std::array<MoveStep, kMoveMethods> steps{};
  std::size_t stepCount = 0;

  void Then(MoveMethod method, int64_t budget = kUnlimited) {
    steps[stepCount++] = {method, budget};
  }
  const MoveStep* begin() const { return steps.data(); }
  const MoveStep* end() const { return steps.data() + stepCount; }
};

MovePlan PlanMove(const MoveFeatures& move, const SolverSettings& settings);
// The plan for a move that goes on from the flow of its bands (banded_flow.h): push-relabel,
// handing over to pseudoflow after bandFinishRelabels global relabels.
MovePlan PlanAfterBands(const SolverSettings& settings);

// Whether push-relabel solves a move turned around, given its residual terminal totals: when the
// sink side holds clearly less capacity than the source side, on fewer sites unless far less.
// Excess that never reaches the sink climbs in label until a global relabel writes it off;
// turned around, that excess is the smaller side's. After search trees have given up, the
// residual balance often tips to two or three times the sink side on more sink sites than
// source ones; there the excess sits on the fewer sites as it is, and turning the move around
// took real photographs' moves 1.5 times as long.
bool PushRelabelReversed(const TerminalTotals& residual, const SolverSettings& settings);

// Memory for the flows kept from one move of a pair to its next (kept_flows.h), per grid site.
constexpr std::size_t KeptFlowBytesPerSite(int64_t siteCount, const SolverSettings& settings) {
  return siteCount < settings.manyKeptFlowsSitesLimit ? settings.manyKeptFlowBytesPerSite
                                                      : settings.fewKeptFlowBytesPerSite;
}
// The work a max-flow method did for a move, in steps of about the same cost: pushes, relabels,
// search-tree steps and orphans, and a pass over the move for each global relabel.
int64_t SolveWork(const SolveCounters& counters, int64_t moveSites);
// Which pairs' flows are kept: those of highest priority, the logarithm of their max-flow's work
// plus keptFlowRecency for each move made before. The next move of a pair whose move cost much
// work has much to gain, unless the labels have changed widely since: the first cycle's early
// moves, which meet every site still at label 0, change most of what their flow was for. On the
// real photographs the recency weight kept 1.3 to 1.4 times the gain of work alone on two of
// five, and as much on the others.
// -infinity (never kept) for a move that did no max-flow work.
double KeptFlowPriority(int64_t work, int64_t movesBefore, const SolverSettings& settings);

}  // namespace tovrel
