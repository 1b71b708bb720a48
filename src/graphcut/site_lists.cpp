// The optimiser's lists of each label's sites: a move reads only its own sites from them and
// files its sites under their new labels.
#include <algorithm>
#include <limits>
#include <new>

#include "swap_optimizer.h"

namespace tovrel {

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

}  // namespace tovrel
