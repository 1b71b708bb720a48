#include "swap_optimizer.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <new>

#include "cut_readout.h"
#include "move_policy.h"
#include "nearby_flow.h"
#include "per_move_maxflow.h"
#include "worker_threads.h"

namespace tovrel {

namespace {

int64_t CheckedSiteCount(int32_t width, int32_t height) {
  if (width < 1 || height < 1) throw GCException{"Number of sites must be >= 1"};
  const int64_t count = static_cast<int64_t>(width) * height;
  if (count > std::numeric_limits<int32_t>::max()) {
    throw GCException{"Number of sites must fit in a 32-bit signed index"};
  }
  return count;
}

#ifndef NDEBUG
// The signed terminal total of the move's sites, which every push between two of them keeps.
int64_t TerminalTotal(const GridCut& cut) {
  int64_t total = 0;
  for (int32_t i = 0; i < cut.nodeCount; ++i) total += cut.Terminal(cut.nodes[i]);
  return total;
}

// Whether the arcs of every edge that can carry flow still sum to `pairSum`, as built: a push
// only moves capacity from one arc of the pair to the other.
bool ArcPairsSumTo(const GridCut& cut, int64_t pairSum) {
  for (int32_t i = 0; i < cut.nodeCount; ++i) {
    const int32_t site = cut.nodes[i];
    for (const int d : {kRight, kDown}) {
      if ((cut.Edges(site) >> d & 1) == 0) continue;
      const int64_t sum =
          int64_t{cut.Arc(site, d)} + cut.Arc(site + cut.Offset(d), OppositeDirection(d));
      if (sum != pairSum) return false;
    }
  }
  return true;
}
#endif

}  // namespace

bool GCoptimization::ListsSites(int64_t siteCount, const SolverSettings& settings) {
  return siteCount < settings.listedSitesLimit;
}

// One entry per site in labels_, sinkSide_ and nodes_, the residual graph's storage, an eighth in
// work_, a bit in needs_ and, on grids that list sites, one and an eighth (room to grow) in the
// lists.
std::size_t GCoptimization::WorkingBytesPerSite(int64_t siteCount, const SolverSettings& settings) {
  const std::size_t listEighths = ListsSites(siteCount, settings) ? 1 + 9 : 1;
  const std::size_t eighths = sizeof(SiteID) * listEighths + 1;
  return sizeof(LabelID) + sizeof(uint8_t) + sizeof(int32_t) + CutStorage::kBytesPerSite +
         (eighths + 7) / 8 + PerMoveMaxflow::BytesPerSite(siteCount, settings);
}

std::size_t GCoptimization::WorkingBytesPerSite(int64_t siteCount, int64_t labelCount,
                                                const SolverSettings& settings) {
  return WorkingBytesPerSite(siteCount, settings) +
         static_cast<std::size_t>(KeptFlows::Capacity(siteCount, labelCount, settings)) *
             KeptFlows::kBytesPerPair;
}

std::size_t GCoptimization::WorkingBytesPerSite(int64_t siteCount, int64_t labelCount, int threads,
                                                const SolverSettings& settings) {
  return WorkingBytesPerSite(siteCount, labelCount, settings) +
         BandedFlow::BytesPerSite(siteCount, threads, settings);
}

GCoptimization::GCoptimization(SiteID width, SiteID height, LabelID numLabels)
    : width_(width), height_(height), numLabels_(numLabels) {
  if (numLabels < 2) throw GCException{kTooFewLabelsMessage};
  numSites_ = static_cast<SiteID>(CheckedSiteCount(width, height));
  listSites_ = ListsSites(numSites_, settings_);
  try {
    labels_.assign(static_cast<size_t>(numSites_), 0);
    SetMoveSolver(nullptr);
  } catch (const std::bad_alloc&) {
    throw GCException{"Not enough memory!"};
  }
}

GCoptimization::~GCoptimization() = default;

GCoptimizationGridGraph::GCoptimizationGridGraph(SiteID width, SiteID height, LabelID numLabels)
    : GCoptimization(width, height, numLabels) {}

// Only the pointer is kept, so the array must outlive its use here.
void GCoptimization::SetDataCosts(const EnergyTermType* dataCost) { dataCost_ = dataCost; }

void GCoptimization::SetSmoothCosts(const EnergyTermType* smoothCost) { smoothCost_ = smoothCost; }

void GCoptimization::SetMoveSolver(std::unique_ptr<GridCutSolver> solver) {
  if (solver) {
    solver_ = std::move(solver);
    defaultSolver_ = nullptr;
  } else {
    auto made = std::make_unique<PerMoveMaxflow>();
    defaultSolver_ = made.get();
    solver_ = std::move(made);
  }
  reserved_ = false;
}

void GCoptimization::SetThreads(int threads) {
  threads_ = std::max(threads, 1);
  reserved_ = false;
}

void GCoptimization::SetSettings(const SolverSettings& settings) {
  settings_ = settings;
  KeepSiteLists(ListsSites(numSites_, settings_));
  reserved_ = false;
}

GCoptimization::LabelID GCoptimization::Label(SiteID site) const {
  if (site < 0 || site >= numSites_) throw GCException{"Site index out of range"};
  return labels_[static_cast<size_t>(site)];
}

void GCoptimization::SetLabel(SiteID site, LabelID label) {
  if (site < 0 || site >= numSites_) throw GCException{"Site index out of range"};
  if (label < 0 || label >= numLabels_) throw GCException{"Label out of range"};
  labels_[static_cast<size_t>(site)] = label;
  // The lists no longer match the labels, so the next move that uses them rebuilds them from the
  // whole grid.
  sitesListed_ = false;
}

void GCoptimization::KeepSiteLists(bool keep) {
  listSites_ = keep;
  sitesListed_ = false;
  sitesOf_.clear();
}

void GCoptimization::KeepFlowsBetweenMoves(bool keep) {
  keepFlows_ = keep;
  reserved_ = false;
}

void GCoptimization::RequireCosts() const {
  if (dataCost_ == nullptr || smoothCost_ == nullptr) {
    throw GCException{"Data and smooth costs must be set first"};
  }
}

GCoptimization::EnergyType GCoptimization::Energy() const {
  RequireCosts();
  EnergyType energy = 0;
  for (SiteID y = 0; y < height_; ++y) {
    const SiteID row = y * width_;
    for (SiteID x = 0; x < width_; ++x) {
      const SiteID s = row + x;
      const LabelID l = labels_[static_cast<size_t>(s)];
      energy += D(s, l);
      // Looking only right and down counts each neighbouring pair once: a 3 by 2 grid adds 6 data
      // terms and 4 + 3 smooth terms.
      if (x + 1 < width_) energy += V(l, labels_[static_cast<size_t>(s + 1)]);
      if (y + 1 < height_) energy += V(l, labels_[static_cast<size_t>(s + width_)]);
    }
  }
  return energy;
}

GCoptimization::EnergyType GCoptimization::Swap(int maxCycles,
                                                const std::function<void()>& afterMove) {
  RequireCosts();
  cyclesRun_ = 0;
  EnergyType previous = Energy();
  // Moves keep flows for their pair's next move, except in the last cycle a run may make.
  struct KeepAfterwards {
    bool& flag;
    ~KeepAfterwards() { flag = true; }
  } keepAfterwards{pairComesAgain_};
  while (true) {
    pairComesAgain_ = cyclesRun_ + 1 < maxCycles;
    for (LabelID alpha = 0; alpha + 1 < numLabels_; ++alpha) {
      for (LabelID beta = numLabels_ - 1; beta > alpha; --beta) {
        SwapMove(alpha, beta);
        if (afterMove) afterMove();
      }
    }
    ++cyclesRun_;
    const EnergyType energy = Energy();
    if (energy >= previous || cyclesRun_ >= maxCycles) return energy;
    previous = energy;
  }
}

void GCoptimization::ReserveMoveMemory() {
  if (reserved_) return;
  const auto n = static_cast<size_t>(numSites_);
  try {
    sinkSide_.assign(n, 0);
    nodes_.assign(n, 0);
    cutStorage_.Reserve(numSites_);
    needs_.assign(NeedWords(numSites_), 0);
    before_.assign(static_cast<size_t>(numLabels_), 0);
    after_.assign(static_cast<size_t>(numLabels_), 0);
    inMove_.assign(static_cast<size_t>(numLabels_), 0);
    if (defaultSolver_ != nullptr) defaultSolver_->SetSettings(settings_);
    solver_->Reserve(numSites_);
    bandedFlow_.Reserve(numSites_, threads_, settings_);
    keptFlows_.Reserve(numSites_, keepFlows_ ? numLabels_ : 0, settings_);
  } catch (const std::bad_alloc&) {
    throw GCException{"Not enough memory!"};
  }
  reserved_ = true;
}

void GCoptimization::SwapMove(LabelID alpha, LabelID beta) {
  RequireCosts();
  if (alpha < 0 || alpha >= numLabels_ || beta < 0 || beta >= numLabels_) {
    throw GCException{"Label out of range"};
  }
  if (alpha == beta) throw GCException{"A swap move needs two different labels"};
  ReserveMoveMemory();
  ListSites();
  nodeCount_ = ListMoveSites(alpha, beta);
  if (nodeCount_ == 0) return;

  CheckSmoothTerms(alpha, beta);
  // A kept flow goes onto the arcs as built, before any other push.
  const bool restoring = keptFlows_.Holds(alpha, beta);
  BuildCut(alpha, beta, !restoring);
  GridCut cut(cutStorage_, width_, height_);
  cut.nodes = nodes_.data();
  cut.nodeCount = nodeCount_;
  cut.builtSource = static_cast<int64_t>(sourceBuilt_);
  cut.builtSink = static_cast<int64_t>(sinkBuilt_);
  cut.neighboursPushed = !restoring;
#ifndef NDEBUG
  // Each stage only pushes flow between move sites: every arc pair keeps the sum the build gave
  // it, and the move's sites their signed terminal total.
  const int64_t pairSum =
      int64_t{V(alpha, beta)} + V(beta, alpha) - V(alpha, alpha) - V(beta, beta);
  const int64_t terminalTotal = TerminalTotal(cut);
  const auto residualOfTheBuild = [&] {
    return cut.ArcsKeepTheContract() && ArcPairsSumTo(cut, pairSum) &&
           TerminalTotal(cut) == terminalTotal;
  };
#endif
  assert(residualOfTheBuild());
  keptFlows_.Restore(alpha, beta, cut);
  assert(residualOfTheBuild());
  if (PlanMove(MeasureCut(cut), settings_).settleNearby) SettleNearby(cut);
  assert(residualOfTheBuild());
  // Most moves are settled without a max-flow method: no excess left can reach sink capacity.
  int64_t work = 0;
  if (!MarkSinkReachableIfMaximal(cut, sinkSide_.data())) {
    const bool split = bandedFlow_.Splits(cut);
    const bool banded = split && SolvedInBands(cut);
    assert(residualOfTheBuild());
    if (!banded) {
      // A split move goes on from its bands' flow as planned for that; a solver given from
      // outside keeps its own plans.
      if (split && defaultSolver_ != nullptr) {
        defaultSolver_->SolvePlanned(cut, sinkSide_.data(), PlanAfterBands(settings_));
      } else {
        solver_->Solve(cut, sinkSide_.data());
      }
      assert(defaultSolver_ == nullptr || residualOfTheBuild());
      work = SolveWork(solver_->Counters(), nodeCount_);
    }
  }
  if (pairComesAgain_) {
    keptFlows_.Keep(alpha, beta, cut, KeptFlowPriority(work, movesSolved_, settings_));
  }
  ApplyMove(alpha, beta);
  ++movesSolved_;
}

bool GCoptimization::SolvedInBands(GridCut& cut) {
  bandedFlow_.Run(cut, sinkSide_.data());
  // Where no flow has to cross between the shifted bands, the flow is maximal already.
  for (int32_t i = 0; i < nodeCount_; ++i)
    sinkSide_[static_cast<size_t>(nodes_[static_cast<size_t>(i)])] = 0;
  return MarkSinkReachableIfMaximal(cut, sinkSide_.data());
}

size_t GCoptimization::PassWorkers() const {
  const int threads = BandedFlow::BandThreads(numSites_, threads_, settings_);
  if (threads == 0 || nodeCount_ < settings_.threadedPassSites) return 1;
  return static_cast<size_t>(threads);
}

std::vector<size_t> GCoptimization::WorkerWords(size_t workers) const {
  std::vector<size_t> firstWord(workers + 1, needs_.size());
  firstWord[0] = 0;
  for (size_t w = 1; w < workers; ++w) {
    const size_t node = static_cast<size_t>(nodeCount_) * w / workers;
    firstWord[w] = std::max(static_cast<size_t>(nodes_[node]) / 64, firstWord[w - 1]);
  }
  return firstWord;
}

int64_t GCoptimization::Sweep(GridCut& cut, bool backward) {
  const size_t workers = PassWorkers();
  if (workers == 1) return SweepSinkCapacity(cut, backward, needs_.data());
  const std::vector<size_t> firstWord = WorkerWords(workers);
  std::vector<int64_t> left(workers, 0);
  RunOnWorkers(workers, [&](size_t w) {
    left[w] = SweepSinkCapacity(cut, backward, needs_.data(), firstWord[w], firstWord[w + 1]);
  });
  int64_t total = 0;
  for (const int64_t count : left) total += count;
  return total;
}

void GCoptimization::SettleNearby(GridCut& cut) {
  if (!cut.neighboursPushed) PushToNeighbours(cut);
  // Sweeps in turn against and along the grid order carry needs far at a few ns per site, while
  // each removes at least a quarter of the sites with sink capacity left.
  int64_t left = needSites_;
  const SolverSettings& set = settings_;
  for (int sweep = 0; sweep < set.maxSweeps && left * set.fewNeedsRatio >= nodeCount_; ++sweep) {
    const int64_t after = Sweep(cut, sweep % 2 == 0);
    cut.neighboursPushed = false;
    const bool slowing = (left - after) * set.sweepGainDivisor < left;
    left = after;
    if (slowing) break;
  }
  // The rest pull from nearby excess, within a budget that keeps the waste small on the moves
  // that need a max-flow method all the same. sinkSide_ serves as the heights meanwhile.
  const auto maxWork = static_cast<size_t>(nodeCount_ / set.nearbyWorkDivisor + set.nearbyFloor);
  if (static_cast<size_t>(left) > maxWork) return;
  work_.clear();
  work_.reserve(maxWork);  // the pull adds sites up to this limit; never more room than that
  for (size_t w = 0; w < needs_.size(); ++w) {
    for (uint64_t bits = needs_[w]; bits != 0; bits &= bits - 1) {
      const auto s = static_cast<SiteID>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
      if (cut.Terminal(s) < 0) work_.push_back(s);
    }
  }
  cut.neighboursPushed = false;
  PullFromNearby(cut, work_, maxWork, sinkSide_.data(),
                 nodeCount_ / set.nearbyBudgetDivisor + set.nearbyFloor, set.nearbyHeights);
}

}  // namespace tovrel
