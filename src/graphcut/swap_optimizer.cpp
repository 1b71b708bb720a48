#include "swap_optimizer.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <new>

#include "cut_readout.h"
#include "move_policy.h"
#include "nearby_flow.h"
#include "per_move_maxflow.h"

namespace tovrel {

namespace {

std::unique_ptr<GridCutSolver> DefaultMoveSolver() { return std::make_unique<PerMoveMaxflow>(); }

int64_t CheckedSiteCount(int32_t width, int32_t height) {
  if (width < 1 || height < 1) throw GCException{"Number of sites must be >= 1"};
  const int64_t count = static_cast<int64_t>(width) * height;
  if (count > std::numeric_limits<int32_t>::max()) {
    throw GCException{"Number of sites must fit in a 32-bit signed index"};
  }
  return count;
}

}  // namespace

bool GCoptimization::ListsSites(int64_t siteCount) { return siteCount < kListedSitesLimit; }

// One entry per site in labels_, sinkSide_, nodes_, terminal_ and edges_, four in arcs_, an
// eighth in work_, a bit in needs_ and, on grids that list sites, one and an eighth (room to
// grow) in the lists.
std::size_t GCoptimization::WorkingBytesPerSite(int64_t siteCount) {
  const std::size_t listEighths = ListsSites(siteCount) ? 1 + 9 : 1;
  const std::size_t eighths = sizeof(SiteID) * listEighths + 1;
  return sizeof(LabelID) + sizeof(uint8_t) + sizeof(int32_t) + sizeof(int64_t) + sizeof(uint8_t) +
         4 * sizeof(int32_t) + (eighths + 7) / 8 + PerMoveMaxflow::BytesPerSite(siteCount);
}

GCoptimization::GCoptimization(SiteID width, SiteID height, LabelID numLabels)
    : width_(width), height_(height), numLabels_(numLabels) {
  if (numLabels < 2) throw GCException{kTooFewLabelsMessage};
  numSites_ = static_cast<SiteID>(CheckedSiteCount(width, height));
  listSites_ = ListsSites(numSites_);
  try {
    labels_.assign(static_cast<size_t>(numSites_), 0);
    solver_ = DefaultMoveSolver();
  } catch (const std::bad_alloc&) {
    throw GCException{"Not enough memory!"};
  }
}

GCoptimization::~GCoptimization() = default;

GCoptimizationGridGraph::GCoptimizationGridGraph(SiteID width, SiteID height, LabelID numLabels)
    : GCoptimization(width, height, numLabels) {}

void GCoptimization::SetDataCosts(const EnergyTermType* dataCost) { dataCost_ = dataCost; }

void GCoptimization::SetSmoothCosts(const EnergyTermType* smoothCost) { smoothCost_ = smoothCost; }

void GCoptimization::SetMoveSolver(std::unique_ptr<GridCutSolver> solver) {
  solver_ = solver ? std::move(solver) : DefaultMoveSolver();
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
  sitesListed_ = false;
}

void GCoptimization::KeepSiteLists(bool keep) {
  listSites_ = keep;
  sitesListed_ = false;
  sitesOf_.clear();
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
  while (true) {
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
    terminal_.assign(n, 0);
    arcs_.assign(4 * n, 0);
    edges_.assign(n, 0);
    needs_.assign(NeedWords(numSites_), 0);
    before_.assign(static_cast<size_t>(numLabels_), 0);
    after_.assign(static_cast<size_t>(numLabels_), 0);
    inMove_.assign(static_cast<size_t>(numLabels_), 0);
    solver_->Reserve(numSites_);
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
  BuildCut(alpha, beta);
  GridCut cut;
  cut.width = width_;
  cut.height = height_;
  cut.nodes = nodes_.data();
  cut.nodeCount = nodeCount_;
  cut.terminal = terminal_.data();
  cut.arcs = arcs_.data();
  cut.edges = edges_.data();
  cut.builtSource = static_cast<int64_t>(sourceBuilt_);
  cut.builtSink = static_cast<int64_t>(sinkBuilt_);
  assert(cut.ArcsKeepTheContract());
  if (PlanMove(MeasureCut(cut)).settleNearby) SettleNearby(cut);
  // Most moves are settled without a max-flow method: no excess left can reach sink capacity.
  if (!MarkSinkReachableIfMaximal(cut, sinkSide_.data())) solver_->Solve(cut, sinkSide_.data());
  ApplyMove(alpha, beta);
  ++movesSolved_;
}

void GCoptimization::SettleNearby(GridCut& cut) {
  PushToNeighbours(cut);
  // Sweeps in turn against and along the grid order carry needs far at a few ns per site, while
  // each removes at least a quarter of the sites with sink capacity left.
  int64_t left = needSites_;
  for (int sweep = 0; sweep < kMaxSweeps && left * kFewNeedsRatio >= nodeCount_; ++sweep) {
    const int64_t after = SweepSinkCapacity(cut, sweep % 2 == 0, needs_.data());
    const bool slowing = after * 4 > left * 3;
    left = after;
    if (slowing) break;
  }
  // The rest pull from nearby excess, within a budget that keeps the waste small on the moves
  // that need a max-flow method all the same. sinkSide_ serves as the heights meanwhile.
  const auto maxWork = static_cast<size_t>(nodeCount_ / kNearbyWorkDivisor + kNearbyFloor);
  if (static_cast<size_t>(left) > maxWork) return;
  work_.clear();
  work_.reserve(maxWork);  // the pull adds sites up to this limit; never more room than that
  for (size_t w = 0; w < needs_.size(); ++w) {
    for (uint64_t bits = needs_[w]; bits != 0; bits &= bits - 1) {
      const auto s = static_cast<SiteID>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
      if (terminal_[static_cast<size_t>(s)] < 0) work_.push_back(s);
    }
  }
  PullFromNearby(cut, work_, maxWork, sinkSide_.data(),
                 nodeCount_ / kNearbyBudgetDivisor + kNearbyFloor);
}

void GCoptimization::ListSites() {
  if (sitesListed_ || !listSites_) return;
  std::vector<size_t> counts(static_cast<size_t>(numLabels_), 0);
  for (SiteID s = 0; s < numSites_; ++s)
    ++counts[static_cast<size_t>(labels_[static_cast<size_t>(s)])];
  try {
    sitesOf_.resize(static_cast<size_t>(numLabels_));
    for (LabelID l = 0; l < numLabels_; ++l) {
      auto& sites = sitesOf_[static_cast<size_t>(l)];
      sites.clear();
      sites.reserve(counts[static_cast<size_t>(l)]);
    }
  } catch (const std::bad_alloc&) {
    throw GCException{"Not enough memory!"};
  }
  for (SiteID s = 0; s < numSites_; ++s) {
    sitesOf_[static_cast<size_t>(labels_[static_cast<size_t>(s)])].push_back(s);
  }
  sitesListed_ = true;
}

int32_t GCoptimization::ListMoveSites(LabelID alpha, LabelID beta) {
  if (!listSites_) {
    int32_t count = 0;
    for (SiteID s = 0; s < numSites_; ++s) {
      const LabelID l = labels_[static_cast<size_t>(s)];
      if (l == alpha || l == beta) nodes_[static_cast<size_t>(count++)] = s;
    }
    return count;
  }
  const auto& a = sitesOf_[static_cast<size_t>(alpha)];
  const auto& b = sitesOf_[static_cast<size_t>(beta)];
  std::merge(a.begin(), a.end(), b.begin(), b.end(), nodes_.begin());
  return static_cast<int32_t>(a.size() + b.size());
}

void GCoptimization::ApplyMove(LabelID alpha, LabelID beta) {
  // Bit 0 of a site's mark tells its side, whichever read-out wrote it.
  const auto takesBeta = [&](SiteID s) { return (sinkSide_[static_cast<size_t>(s)] & 1u) != 0; };
  if (!listSites_) {
    for (int32_t i = 0; i < nodeCount_; ++i) {
      const SiteID s = nodes_[static_cast<size_t>(i)];
      labels_[static_cast<size_t>(s)] = takesBeta(s) ? beta : alpha;
    }
    return;
  }
  size_t toBeta = 0;
  for (int32_t i = 0; i < nodeCount_; ++i) toBeta += takesBeta(nodes_[static_cast<size_t>(i)]);
  auto& a = sitesOf_[static_cast<size_t>(alpha)];
  auto& b = sitesOf_[static_cast<size_t>(beta)];
  // Lists get a sixteenth more room than they need and are replaced when they would have more
  // than an eighth, so together they hold little more than the site count.
  const auto fit = [](LargeVector<SiteID>& sites, size_t count) {
    sites.clear();
    if (sites.capacity() < count || sites.capacity() > count + count / 8 + 1024) {
      LargeVector<SiteID>().swap(sites);  // freed first, so the two never add up
      sites.reserve(count + count / 16);
    }
  };
  try {
    fit(a, static_cast<size_t>(nodeCount_) - toBeta);
    fit(b, toBeta);
  } catch (const std::bad_alloc&) {
    sitesListed_ = false;  // the labels are unchanged; the next move lists them afresh
    throw GCException{"Not enough memory!"};
  }
  for (int32_t i = 0; i < nodeCount_; ++i) {
    const SiteID s = nodes_[static_cast<size_t>(i)];
    const bool sink = takesBeta(s);
    labels_[static_cast<size_t>(s)] = sink ? beta : alpha;
    (sink ? b : a).push_back(s);
  }
}

void GCoptimization::CheckSmoothTerms(LabelID alpha, LabelID beta) const {
  // Decide per label combination first; only when some combination fails does the order of
  // the pairs decide which message comes first, and only then are the pairs scanned.
  const auto tooLarge = [](EnergyTermType v) { return v > GCO_MAX_ENERGYTERM; };
  const bool bothLarge = tooLarge(V(alpha, alpha)) || tooLarge(V(beta, beta)) ||
                         tooLarge(V(alpha, beta)) || tooLarge(V(beta, alpha));
  const bool nonSubmodular = static_cast<int64_t>(V(alpha, alpha)) + V(beta, beta) >
                             static_cast<int64_t>(V(alpha, beta)) + V(beta, alpha);
  // A pair with one move site and one at label l: the terms it can take, in pair order.
  const auto mixedLarge = [&](LabelID l, bool moveSiteFirst) {
    return moveSiteFirst ? tooLarge(V(alpha, l)) || tooLarge(V(beta, l))
                         : tooLarge(V(l, alpha)) || tooLarge(V(l, beta));
  };
  bool anyMixedLarge = false;
  for (LabelID l = 0; l < numLabels_ && !anyMixedLarge; ++l) {
    if (l != alpha && l != beta) anyMixedLarge = mixedLarge(l, true) || mixedLarge(l, false);
  }
  if (!bothLarge && !nonSubmodular && !anyMixedLarge) return;

  const auto checkPair = [&](SiteID s, SiteID t) {
    const LabelID ls = labels_[static_cast<size_t>(s)];
    const LabelID lt = labels_[static_cast<size_t>(t)];
    const bool sIn = ls == alpha || ls == beta;
    const bool tIn = lt == alpha || lt == beta;
    if (sIn && tIn) {
      if (bothLarge) throw GCException{kSmoothTooLargeMessage};
      if (nonSubmodular) throw GCException{kNonSubmodularMessage};
    } else if (sIn) {
      if (mixedLarge(lt, true)) throw GCException{kSmoothTooLargeMessage};
    } else if (tIn) {
      if (mixedLarge(ls, false)) throw GCException{kSmoothTooLargeMessage};
    }
  };
  for (SiteID y = 0; y < height_; ++y) {
    for (SiteID x = 0; x < width_; ++x) {
      const SiteID s = x + y * width_;
      if (x + 1 < width_) checkPair(s, s + 1);
      if (y + 1 < height_) checkPair(s, s + width_);
    }
  }
}

void GCoptimization::BuildCut(LabelID alpha, LabelID beta) {
  // Binary variable x: 0 keeps alpha (source side), 1 takes beta (sink side). terminal[s] is
  // cost(beta) - cost(alpha) of site s: positive values are capacities from the source, paid
  // when s takes beta; negative ones capacities to the sink, paid when s keeps alpha.
  for (LabelID l = 0; l < numLabels_; ++l) {
    before_[static_cast<size_t>(l)] = static_cast<int64_t>(V(l, beta)) - V(l, alpha);
    after_[static_cast<size_t>(l)] = static_cast<int64_t>(V(beta, l)) - V(alpha, l);
  }
  // A pair of move sites (first = lower index) has energy
  //   A + u x1 + v x2 + p (1 - x1) x2 + q x1 (1 - x2),  p + q = K = B + C - A - Dd >= 0,
  // with A = V(a,a), B = V(a,b), C = V(b,a), Dd = V(b,b). Any split of K is exact; splitting
  // at C - A makes a symmetric table give equal arcs both ways and no terminal terms.
  const int64_t a = V(alpha, alpha);
  const int64_t b = V(alpha, beta);
  const int64_t c = V(beta, alpha);
  const int64_t dd = V(beta, beta);
  const int64_t k = b + c - a - dd;
  const bool kFits = k <= std::numeric_limits<int32_t>::max();
  const int64_t q64 = std::clamp<int64_t>(c - a, 0, std::max<int64_t>(k, 0));
  const auto q = static_cast<int32_t>(kFits ? q64 : 0);
  const auto p = static_cast<int32_t>(kFits ? k - q64 : 0);
  const int64_t u = c - a - q64;
  const int64_t v = dd - c + q64;

  // Each site's terminal adds one entry per neighbour: a non-move neighbour labelled l adds
  // before_[l] or after_[l]; a move neighbour adds v when it comes first and u when it comes
  // second, which the same tables give once alpha's and beta's entries hold those.
  for (const LabelID l : {alpha, beta}) {
    before_[static_cast<size_t>(l)] = v;
    after_[static_cast<size_t>(l)] = u;
    inMove_[static_cast<size_t>(l)] = 1;
  }
  const auto n = static_cast<size_t>(numLabels_);
  const int64_t* before = before_.data();
  const int64_t* after = after_.data();
  const uint8_t* inMove = inMove_.data();
  const LabelID* labels = labels_.data();
  int64_t* terminal = terminal_.data();
  int32_t* arcs = arcs_.data();
  uint8_t* edges = edges_.data();
  uint8_t* sinkSide = sinkSide_.data();
  uint64_t* needs = needs_.data();
  std::fill(needs_.begin(), needs_.end(), 0);
  const auto edgeBits = static_cast<uint8_t>(k > 0 ? 0xF : 0);  // edges that can carry flow
  // Sums in locals: stores through the arrays could otherwise alias them.
  int64_t needSites = 0;
  double sourceBuilt = 0;
  double sinkBuilt = 0;

  // Move sites ascend, so their rows can be followed without dividing. A site's arcs towards
  // move neighbours get q on the left and above and p on the right and below: each edge's pair
  // of arcs, as split above.
  SiteID y = 0;
  SiteID row = 0;
  for (int32_t i = 0; i < nodeCount_; ++i) {
    const SiteID s = nodes_[static_cast<size_t>(i)];
    while (s >= row + width_) {
      row += width_;
      ++y;
    }
    const SiteID x = s - row;
    const size_t data = static_cast<size_t>(s) * n;
    int64_t t = static_cast<int64_t>(dataCost_[data + static_cast<size_t>(beta)]) -
                dataCost_[data + static_cast<size_t>(alpha)];
    uint8_t left = 0, up = 0, right = 0, down = 0;
    if (x > 0) {
      const auto l = static_cast<size_t>(labels[s - 1]);
      t += before[l];
      left = inMove[l];
    }
    if (y > 0) {
      const auto l = static_cast<size_t>(labels[s - width_]);
      t += before[l];
      up = inMove[l];
    }
    if (x + 1 < width_) {
      const auto l = static_cast<size_t>(labels[s + 1]);
      t += after[l];
      right = inMove[l];
    }
    if (y + 1 < height_) {
      const auto l = static_cast<size_t>(labels[s + width_]);
      t += after[l];
      down = inMove[l];
    }
    if (!kFits && (left | up | right | down) != 0) {
      throw GCException{"Smooth costs too far apart for 32-bit flow capacities"};
    }
    int32_t* arc = arcs + GridCut::Arc(s, kLeft);
    arc[kLeft] = left != 0 ? q : 0;
    arc[kRight] = right != 0 ? p : 0;
    arc[kUp] = up != 0 ? q : 0;
    arc[kDown] = down != 0 ? p : 0;
    edges[s] = static_cast<uint8_t>(
        edgeBits & ((left << kLeft) | (right << kRight) | (up << kUp) | (down << kDown)));
    terminal[s] = t;
    sinkSide[s] = 0;
    if (t < 0) {
      MarkNeed(needs, s);
      ++needSites;
      sinkBuilt -= static_cast<double>(t);
    } else {
      sourceBuilt += static_cast<double>(t);
    }
  }
  for (const LabelID l : {alpha, beta}) inMove_[static_cast<size_t>(l)] = 0;
  needSites_ = needSites;
  sourceBuilt_ = sourceBuilt;
  sinkBuilt_ = sinkBuilt;
}

}  // namespace tovrel
