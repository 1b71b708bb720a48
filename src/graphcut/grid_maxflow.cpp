/*
 * Solves the maximum flow of one move by growing a source tree and a sink tree over residual arcs
 * until they touch, pushing flow along the joined path, and then repairing the trees instead of
 * rebuilding them. Solve repeats Grow, Augment and Adopt until no active site is left, then reads
 * out the sink side from the residual capacities. Reserve must come first with the grid's site
 * count, because the working arrays are indexed by site and the two ring queues take their size
 * from it.
 */
#include "grid_maxflow.h"

#include <algorithm>
#include <limits>

namespace tovrel {

namespace {
constexpr int32_t kInfiniteDist = std::numeric_limits<int32_t>::max();
}  // namespace

void GridMaxflow::Reserve(int32_t site_count) {
  const auto n = static_cast<size_t>(site_count);
  tree_.assign(n, kFree);
  parent_.assign(n, kNoParent);
  queued_.assign(n, 0);
  stamp_.assign(n, 0);
  dist_.assign(n, 0);
  active_.assign(n, 0);
  orphans_.assign(n, 0);
}

// The queued flag keeps a site from entering twice, so one slot per site is enough. Head plus size
// stays below twice the ring length, so one subtraction wraps the slot.
void GridMaxflow::Activate(int32_t site) {
  if (queued_[site]) return;
  queued_[site] = 1;
  size_t slot = active_head_ + active_size_;
  if (slot >= active_.size()) slot -= active_.size();
  active_[slot] = site;
  ++active_size_;
}

void GridMaxflow::PushOrphan(int32_t site) {
  // Marking the parent at once makes root walks through this site fail, and keeps AdoptOne from
  // queueing it again as a child.
  parent_[site] = kOrphan;
  size_t slot = orphan_head_ + orphan_size_;
  if (slot >= orphans_.size()) slot -= orphans_.size();
  orphans_[slot] = site;
  ++orphan_size_;
}

// Resets the move sites only; entries of other sites may be stale, but edge bits never lead to
// them. A free site's distance is left unset because Grow writes it when the site joins a tree.
void GridMaxflow::Init(const GridCut& cut) {
  active_head_ = active_size_ = 0;
  orphan_head_ = orphan_size_ = 0;
  time_ = 0;
  for (int32_t i = 0; i < cut.node_count; ++i) {
    const int32_t s = cut.nodes[i];
    queued_[s] = 0;
    stamp_[s] = 0;
    const int64_t t = cut.terminal[s];
    if (t == 0) {
      tree_[s] = kFree;
      parent_[s] = kNoParent;
      continue;
    }
    tree_[s] = t > 0 ? kSourceTree : kSinkTree;
    parent_[s] = kTerminal;
    dist_[s] = 1;
    Activate(s);
  }
}

bool GridMaxflow::Grow(const GridCut& cut, int32_t p) {
  const uint8_t tree = tree_[p];
  const uint8_t mask = cut.edges[p];
  for (int d = 0; d < 4; ++d) {
    if (!(mask & (1u << d))) continue;
    const int32_t q = p + cut.Offset(d);
    const int back = OppositeDirection(d);
    // The source tree grows along arcs p->q, the sink tree along arcs q->p.
    const int32_t cap =
        tree == kSourceTree ? cut.arcs[GridCut::Arc(p, d)] : cut.arcs[GridCut::Arc(q, back)];
    if (cap == 0) continue;
    const uint8_t other = tree_[q];
    if (other == kFree) {
      tree_[q] = tree;
      parent_[q] = static_cast<uint8_t>(back);
      // q's distance is only as recent as p's, so it inherits p's stamp.
      stamp_[q] = stamp_[p];
      dist_[q] = dist_[p] + 1;
      Activate(q);
    } else if (other != tree) {
      // The joining arc is stored as seen from the source tree whichever tree was growing, so
      // Augment can treat both cases alike.
      if (tree == kSourceTree) {
        join_site_ = p;
        join_dir_ = d;
      } else {
        join_site_ = q;
        join_dir_ = back;
      }
      return true;
    } else if (stamp_[q] <= stamp_[p] && dist_[q] > dist_[p]) {
      // Keeps trees shallow: q is known to be farther from the terminal than through p.
      parent_[q] = static_cast<uint8_t>(back);
      stamp_[q] = stamp_[p];
      dist_[q] = dist_[p] + 1;
    }
  }
  return false;
}

// Pushes the bottleneck along the path from source root to sink root. With a joining arc of 5, a
// source root holding 3, a sink root at -4 and wider tree arcs, 3 units flow: the source root
// drops to 0 and becomes an orphan, and the sink root stays in place at -1.
void GridMaxflow::Augment(GridCut& cut) {
  int32_t* arcs = cut.arcs;
  const int32_t s_join = join_site_;
  const int32_t t_join = s_join + cut.Offset(join_dir_);

  // Bottleneck over the joining arc, the source-tree path and the sink-tree path. Every path
  // has the joining arc, so the bottleneck fits the 32-bit arc capacities.
  int32_t flow = arcs[GridCut::Arc(s_join, join_dir_)];
  int32_t x = s_join;
  while (parent_[x] != kTerminal) {
    const int d = parent_[x];
    const int32_t y = x + cut.Offset(d);
    flow = std::min(flow, arcs[GridCut::Arc(y, OppositeDirection(d))]);
    x = y;
  }
  if (cut.terminal[x] < flow) flow = static_cast<int32_t>(cut.terminal[x]);
  x = t_join;
  while (parent_[x] != kTerminal) {
    const int d = parent_[x];
    flow = std::min(flow, arcs[GridCut::Arc(x, d)]);
    x += cut.Offset(d);
  }
  if (-cut.terminal[x] < flow) flow = static_cast<int32_t>(-cut.terminal[x]);

  // The joining arc belongs to neither tree, so using it up orphans nobody.
  arcs[GridCut::Arc(s_join, join_dir_)] -= flow;
  arcs[GridCut::Arc(t_join, OppositeDirection(join_dir_))] += flow;
  x = s_join;
  while (parent_[x] != kTerminal) {
    const int d = parent_[x];
    const int32_t y = x + cut.Offset(d);
    int32_t& forward = arcs[GridCut::Arc(y, OppositeDirection(d))];
    forward -= flow;
    arcs[GridCut::Arc(x, d)] += flow;
    // A used-up arc cuts x off from its parent. PushOrphan overwrites parent_[x], which is why the
    // direction and y were read beforehand.
    if (forward == 0) PushOrphan(x);
    x = y;
  }
  cut.terminal[x] -= flow;
  if (cut.terminal[x] == 0) PushOrphan(x);
  x = t_join;
  while (parent_[x] != kTerminal) {
    const int d = parent_[x];
    const int32_t y = x + cut.Offset(d);
    int32_t& forward = arcs[GridCut::Arc(x, d)];
    forward -= flow;
    arcs[GridCut::Arc(y, OppositeDirection(d))] += flow;
    if (forward == 0) PushOrphan(x);
    x = y;
  }
  cut.terminal[x] += flow;
  if (cut.terminal[x] == 0) PushOrphan(x);
}

// Tries to hang orphan p on the neighbour in its own tree that is nearest the terminal, and frees
// p if none is still rooted there.
void GridMaxflow::AdoptOne(GridCut& cut, int32_t p) {
  const uint8_t tree = tree_[p];
  const uint8_t mask = cut.edges[p];
  const int32_t* arcs = cut.arcs;
  int best_dir = -1;
  int32_t best_dist = kInfiniteDist;
  for (int d = 0; d < 4; ++d) {
    if (!(mask & (1u << d))) continue;
    const int32_t q = p + cut.Offset(d);
    if (tree_[q] != tree) continue;
    const int32_t cap = tree == kSourceTree ? arcs[GridCut::Arc(q, OppositeDirection(d))]
                                            : arcs[GridCut::Arc(p, d)];
    if (cap == 0) continue;
    // Is q still rooted at the terminal? Walk up until a site checked in this round, the
    // terminal or an orphan.
    int32_t j = q;
    int32_t dist = 0;
    while (true) {
      if (stamp_[j] == time_) {
        dist += dist_[j];
        break;
      }
      const uint8_t up = parent_[j];
      ++dist;
      if (up == kTerminal) {
        stamp_[j] = time_;
        dist_[j] = 1;
        break;
      }
      // p itself is still marked as an orphan, so a walk from one of its own descendants ends here
      // too and p can't be hung below itself.
      if (up == kOrphan) {
        dist = kInfiniteDist;
        break;
      }
      j += cut.Offset(up);
    }
    if (dist == kInfiniteDist) continue;
    if (dist < best_dist) {
      best_dir = d;
      best_dist = dist;
    }
    // Record the distances found so later walks stop early.
    for (j = q; stamp_[j] != time_; j += cut.Offset(parent_[j])) {
      stamp_[j] = time_;
      dist_[j] = dist--;
    }
  }
  if (best_dir >= 0) {
    parent_[p] = static_cast<uint8_t>(best_dir);
    stamp_[p] = time_;
    dist_[p] = best_dist + 1;
    return;
  }
  // No valid parent: p leaves its tree. Its children become orphans; neighbours that could
  // reach it again become active so the tree can regrow into it.
  for (int d = 0; d < 4; ++d) {
    if (!(mask & (1u << d))) continue;
    const int32_t q = p + cut.Offset(d);
    if (tree_[q] != tree) continue;
    const int back = OppositeDirection(d);
    const int32_t cap =
        tree == kSourceTree ? arcs[GridCut::Arc(q, back)] : arcs[GridCut::Arc(p, d)];
    if (cap > 0) Activate(q);
    // q is a child of p exactly when its parent direction points back at p.
    if (parent_[q] == back) PushOrphan(q);
  }
  tree_[p] = kFree;
  parent_[p] = kNoParent;
}

void GridMaxflow::Adopt(GridCut& cut) {
  // AdoptOne may queue further orphans, so the loop runs until the ring is empty.
  while (orphan_size_ > 0) {
    const int32_t p = orphans_[orphan_head_];
    if (++orphan_head_ == orphans_.size()) orphan_head_ = 0;
    --orphan_size_;
    AdoptOne(cut, p);
  }
}

void GridMaxflow::Solve(GridCut& cut, uint8_t* sink_side) {
  Init(cut);
  int32_t current = -1;
  while (true) {
    // The last Adopt may have freed the site being grown, which then has no tree to extend.
    if (current >= 0 && tree_[current] == kFree) {
      queued_[current] = 0;
      current = -1;
    }
    if (current < 0) {
      while (active_size_ > 0) {
        const int32_t p = active_[active_head_];
        if (++active_head_ == active_.size()) active_head_ = 0;
        --active_size_;
        if (tree_[p] != kFree) {
          current = p;
          break;
        }
        // Freed sites stay in the ring until they come up here; clearing the flag lets them be
        // queued again later.
        queued_[p] = 0;
      }
      // With no active site left, neither tree can grow and the flow is maximal.
      if (current < 0) break;
    }
    // `current` stays marked as queued while grown from, so it is not queued twice.
    if (!Grow(cut, current)) {
      queued_[current] = 0;
      current = -1;
      continue;
    }
    // A new round number makes earlier distances count as unchecked, since Augment is about to cut
    // tree arcs that they relied on.
    ++time_;
    Augment(cut);
    Adopt(cut);
  }
  // The active ring is empty by now and has a slot for each site, so it doubles as the search
  // queue.
  MarkSinkReachable(cut, sink_side, active_.data());
}

void MarkSinkReachable(const GridCut& cut, uint8_t* sink_side, int32_t* queue) {
  size_t tail = 0;
  for (int32_t i = 0; i < cut.node_count; ++i) {
    const int32_t s = cut.nodes[i];
    // Sites without sink capacity of their own start at 0, but the search may still reach them
    // through a neighbour.
    const bool seed = cut.terminal[s] < 0;
    sink_side[s] = seed ? 1 : 0;
    if (seed) queue[tail++] = s;
  }
  SearchTowardsSink(
      cut, queue, tail, [&](int32_t x) { return sink_side[x] != 0; },
      [&](int32_t x, int32_t /*from*/) { sink_side[x] = 1; });
}

}  // namespace tovrel
