// Building a swap move's residual graph from the energy, and the checks of its smooth terms.
#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "nearby_flow.h"
#include "swap_optimizer.h"
#include "worker_threads.h"

namespace tovrel {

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

template <bool kFromFirstSite>
GCoptimization::BuildSums GCoptimization::BuildSites(MoveTerms terms, int32_t first, int32_t last,
                                                     SiteID firstSite) {
  // The arrays and the cut in locals, and the sums too: stores through the byte arrays could
  // otherwise alias them.
  const auto n = static_cast<size_t>(numLabels_);
  const int64_t* before = before_.data();
  const int64_t* after = after_.data();
  const uint8_t* inMove = inMove_.data();
  const LabelID* labels = labels_.data();
  uint8_t* sinkSide = sinkSide_.data();
  uint64_t* needs = needs_.data();
  const auto alpha = static_cast<size_t>(terms.alpha);
  const auto beta = static_cast<size_t>(terms.beta);
  const int32_t p = terms.p;
  const int32_t q = terms.q;
  const uint8_t edgeBits = terms.edgeBits;
  const bool fits = terms.fits;
  const bool pushToNeighbours = terms.pushToNeighbours;
  // The part built so far, for the pushes to earlier neighbours.
  GridCut built(cutStorage_, width_, height_);
  int64_t needSites = 0;
  double sourceBuilt = 0;
  double sinkBuilt = 0;
  // Move sites ascend, so their rows can be followed without dividing. A site's arcs towards
  // move neighbours get q on the left and above and p on the right and below: each edge's
  // pair of arcs, as split above.
  SiteID y = first < last ? nodes_[static_cast<size_t>(first)] / width_ : 0;
  SiteID row = y * width_;
  for (int32_t i = first; i < last; ++i) {
    const SiteID s = nodes_[static_cast<size_t>(i)];
    while (s >= row + width_) {
      row += width_;
      ++y;
    }
    const SiteID x = s - row;
    const size_t data = static_cast<size_t>(s) * n;
    int64_t t = static_cast<int64_t>(dataCost_[data + beta]) - dataCost_[data + alpha];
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
    if (!fits && (left | up | right | down) != 0) {
      throw GCException{"Smooth costs too far apart for 32-bit flow capacities"};
    }
    built.Arc(s, kLeft) = left != 0 ? q : 0;
    built.Arc(s, kRight) = right != 0 ? p : 0;
    built.Arc(s, kUp) = up != 0 ? q : 0;
    built.Arc(s, kDown) = down != 0 ? p : 0;
    built.Edges(s) = static_cast<uint8_t>(
        edgeBits & ((left << kLeft) | (right << kRight) | (up << kUp) | (down << kDown)));
    built.Terminal(s) = t;
    sinkSide[s] = 0;
    if (t < 0) {
      MarkNeed(needs, s);
      ++needSites;
      sinkBuilt -= static_cast<double>(t);
    } else {
      sourceBuilt += static_cast<double>(t);
    }
    if (pushToNeighbours) PushToEarlierNeighbours<kFromFirstSite>(built, s, firstSite);
  }
  return BuildSums{needSites, sourceBuilt, sinkBuilt};
}

void GCoptimization::BuildCut(LabelID alpha, LabelID beta, bool pushToNeighbours) {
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
  std::fill(needs_.begin(), needs_.end(), 0);
  const MoveTerms terms{alpha,           beta, p, q, static_cast<uint8_t>(k > 0 ? 0xF : 0), kFits,
                        pushToNeighbours};
  BuildSums sums;
  const size_t workers = PassWorkers();
  if (workers > 1) {
    // Each thread builds the sites of its own words of needs_ (WorkerWords); the pushes to
    // neighbours that another thread builds wait until all are built.
    const std::vector<size_t> words = WorkerWords(workers);
    std::vector<int32_t> begin(workers + 1, nodeCount_);
    std::vector<SiteID> firstSite(workers + 1, numSites_);
    for (size_t w = 0; w < workers; ++w) {
      firstSite[w] = static_cast<SiteID>(std::min<size_t>(words[w] * 64, numSites_));
      begin[w] = static_cast<int32_t>(
          std::lower_bound(nodes_.begin(), nodes_.begin() + nodeCount_, firstSite[w]) -
          nodes_.begin());
    }
    std::vector<BuildSums> parts(workers);
    RunOnWorkers(workers, [&](size_t w) {
      parts[w] = BuildSites<true>(terms, begin[w], begin[w + 1], firstSite[w]);
    });
    for (const BuildSums& part : parts) {
      sums.needSites += part.needSites;
      sums.sourceBuilt += part.sourceBuilt;
      sums.sinkBuilt += part.sinkBuilt;
    }
    GridCut built(cutStorage_, width_, height_);
    for (size_t w = 1; w < workers && pushToNeighbours; ++w) {
      for (int32_t i = begin[w]; i < begin[w + 1]; ++i) {
        const SiteID s = nodes_[static_cast<size_t>(i)];
        if (s >= firstSite[w] + width_) break;
        PushToEarlierNeighbours(built, s);
      }
    }
  } else {
    sums = BuildSites<false>(terms, 0, nodeCount_, 0);
  }
  for (const LabelID l : {alpha, beta}) inMove_[static_cast<size_t>(l)] = 0;
  needSites_ = sums.needSites;
  sourceBuilt_ = sums.sourceBuilt;
  sinkBuilt_ = sums.sinkBuilt;
}

}  // namespace tovrel
