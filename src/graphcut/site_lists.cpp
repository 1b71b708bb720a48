// Finding a move's sites: from lists of each label's sites, which a move reads and refiles its
// sites in, or on grids too large for the lists from the labels themselves, block by block, with
// each label's site count to stop at.
#include <algorithm>
#include <limits>
#include <new>

#include "swap_optimizer.h"

namespace tovrel {

void GCoptimization::ListSites() {
  if (sitesListed_) return;
  siteCounts_.assign(static_cast<size_t>(numLabels_), 0);
  const bool blocks = !listSites_ && numLabels_ <= 64;
  blockLabels_.assign(
      blocks ? static_cast<size_t>((numSites_ + kLabelBlock - 1) / kLabelBlock) : 0, 0);
  for (SiteID s = 0; s < numSites_; ++s) {
    const LabelID l = labels_[static_cast<size_t>(s)];
    ++siteCounts_[static_cast<size_t>(l)];
    if (blocks) blockLabels_[static_cast<size_t>(s / kLabelBlock)] |= LabelBit(l);
  }
  if (listSites_) {
    try {
      sitesOf_.resize(static_cast<size_t>(numLabels_));
      for (LabelID l = 0; l < numLabels_; ++l) {
        auto& sites = sitesOf_[static_cast<size_t>(l)];
        sites.clear();
        sites.reserve(static_cast<size_t>(siteCounts_[static_cast<size_t>(l)]));
      }
    } catch (const std::bad_alloc&) {
      throw GCException{"Not enough memory!"};
    }
    for (SiteID s = 0; s < numSites_; ++s) {
      sitesOf_[static_cast<size_t>(labels_[static_cast<size_t>(s)])].push_back(s);
    }
  }
  sitesListed_ = true;
}

int32_t GCoptimization::ListMoveSites(LabelID alpha, LabelID beta) {
  const int32_t total = siteCounts_[static_cast<size_t>(alpha)] +
                        siteCounts_[static_cast<size_t>(beta)];
  if (!listSites_) {
    // Blocks whose labels include neither are skipped. Within a block every site is written and
    // only the move's advance the count, without a branch to mispredict where labels mix; the
    // scan stops once all the move's sites are found.
    const uint64_t pair = LabelBit(alpha) | LabelBit(beta);
    const LabelID* labels = labels_.data();
    SiteID* nodes = nodes_.data();
    int32_t count = 0;
    for (SiteID start = 0; start < numSites_ && count < total; start += kLabelBlock) {
      if (!blockLabels_.empty() && (blockLabels_[start / kLabelBlock] & pair) == 0) continue;
      const SiteID end = std::min(numSites_, start + kLabelBlock);
      for (SiteID s = start; s < end; ++s) {
        const LabelID l = labels[s];
        nodes[count] = s;
        count += static_cast<int32_t>((l == alpha) | (l == beta));
      }
    }
    return count;
  }
  const auto& a = sitesOf_[static_cast<size_t>(alpha)];
  const auto& b = sitesOf_[static_cast<size_t>(beta)];
  std::merge(a.begin(), a.end(), b.begin(), b.end(), nodes_.begin());
  return total;
}

void GCoptimization::ApplyMove(LabelID alpha, LabelID beta) {
  // Bit 0 of a site's mark tells its side, whichever read-out wrote it.
  const auto takesBeta = [&](SiteID s) { return (sinkSide_[static_cast<size_t>(s)] & 1u) != 0; };
  const auto countSites = [&](size_t toBeta) {
    siteCounts_[static_cast<size_t>(alpha)] = nodeCount_ - static_cast<int32_t>(toBeta);
    siteCounts_[static_cast<size_t>(beta)] = static_cast<int32_t>(toBeta);
  };
  if (!listSites_) {
    // A block's sites of alpha or beta are the move's sites in it, so their new labels alone
    // give its new bits of the two.
    const uint64_t pair = LabelBit(alpha) | LabelBit(beta);
    SiteID block = -1;
    uint64_t taken = 0;
    size_t toBeta = 0;
    const auto closeBlock = [&] {
      if (block >= 0 && !blockLabels_.empty()) {
        uint64_t& bits = blockLabels_[static_cast<size_t>(block)];
        bits = (bits & ~pair) | taken;
      }
    };
    for (int32_t i = 0; i < nodeCount_; ++i) {
      const SiteID s = nodes_[static_cast<size_t>(i)];
      const bool sink = takesBeta(s);
      const LabelID label = sink ? beta : alpha;
      labels_[static_cast<size_t>(s)] = label;
      toBeta += sink;
      if (s / kLabelBlock != block) {
        closeBlock();
        block = s / kLabelBlock;
        taken = 0;
      }
      taken |= LabelBit(label);
    }
    closeBlock();
    countSites(toBeta);
    return;
  }
  size_t toBeta = 0;
  for (int32_t i = 0; i < nodeCount_; ++i) toBeta += takesBeta(nodes_[static_cast<size_t>(i)]);
  countSites(toBeta);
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
