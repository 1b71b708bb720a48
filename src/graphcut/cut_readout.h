// Reading a solved cut: which move sites reach the sink over residual arcs, and how far they are
// from it. Shared by every max-flow method, for its read-out and for its global relabels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid_cut.h"

namespace tovrel {

// Breadth-first search backwards along residual arcs from the sites in queue[0, tail): a
// neighbour x of a reached site y is reached when reached(x) is false and the arc x->y has
// residual capacity; mark(x, y) records it. visit(y) comes for each reached site y as it is
// taken from the queue, in search order; it may overwrite the entries already taken. Returns the
// new tail; the queue needs room for nodeCount entries, and holds the reached sites in search order
// where visit wrote nothing.
// prefetch(z) comes for the site the search takes kSearchLookahead steps later, to ask for the
// caller's own per-site arrays ahead; the search asks for the cut's.
// kTurned: the search reads the cut turned around (CutReading).
constexpr size_t kSearchLookahead = 16;
template <bool kTurned = false, class Reached, class Mark, class Visit, class Prefetch>
size_t SearchTowardsSink(const GridCut& cut, int32_t* queue, size_t tail, Reached reached,
                         Mark mark, Visit visit, Prefetch prefetch) {
  using Reading = CutReading<kTurned>;
  for (size_t head = 0; head < tail; ++head) {
    const int32_t y = queue[head];
    if (head + kSearchLookahead < tail) {
      const int32_t z = queue[head + kSearchLookahead];
      // The arcs towards a site are stored with its neighbours as built, with it when turned.
      kTurned ? cut.PrefetchSite(z) : cut.PrefetchArcColumn(z);
      prefetch(z);
    }
    visit(y);
    const uint8_t mask = cut.Edges(y);
    for (int d = 0; d < 4; ++d) {
      if (!(mask & (1u << d))) continue;
      const int32_t x = y + cut.Offset(d);
      if (reached(x) || Reading::Arc(cut, x, OppositeDirection(d)) == 0) continue;
      mark(x, y);
      queue[tail++] = x;
    }
  }
  return tail;
}

// Exact residual distances to the sink: label[s] becomes `nearest` for the move sites with
// residual sink capacity, one more for each arc beyond, and `unreached` for the sites that cannot
// reach the sink. Returns the number of sites reached; `queue` (room for nodeCount entries)
// holds them in order of distance.
// visit(s) comes for each reached site as SearchTowardsSink takes it. kTurned: the distances
// in the cut read turned around (CutReading).
template <bool kTurned = false, class Visit>
size_t LabelSinkDistances(const GridCut& cut, int32_t* label, int32_t* queue, int32_t nearest,
                          int32_t unreached, Visit visit) {
  size_t tail = 0;
  for (int32_t i = 0; i < cut.nodeCount; ++i) {
    const int32_t s = cut.nodes[i];
    label[s] = unreached;
    if (CutReading<kTurned>::Signed(cut.Terminal(s)) < 0) {
      label[s] = nearest;
      queue[tail++] = s;
    }
  }
  return SearchTowardsSink<kTurned>(
      cut, queue, tail, [&](int32_t x) { return label[x] != unreached; },
      [&](int32_t x, int32_t from) { label[x] = label[from] + 1; }, visit,
      [&](int32_t z) __attribute__((always_inline)) {
        cut.PrefetchColumn(label, z);
        cut.PrefetchTerminal(z);
      });
}

inline size_t LabelSinkDistances(const GridCut& cut, int32_t* label, int32_t* queue,
                                 int32_t nearest, int32_t unreached) {
  return LabelSinkDistances(cut, label, queue, nearest, unreached, [](int32_t) {});
}

// Marks the move sites that reach the sink over residual arcs: a backward breadth-first search
// from the sites with residual sink capacity. `queue` needs room for nodeCount entries.
void MarkSinkReachable(const GridCut& cut, uint8_t* sinkSide, int32_t* queue);

// The read-out of a cut whose flow may already be maximal, needing no memory beyond the marks:
// a backward depth-first search from the sites with residual sink capacity that keeps its path
// in the marks. Returns false as soon as it reaches a site with excess, whose flow can then
// still grow; otherwise bit 0 of sinkSide[s] tells for every move site s whether it reaches
// the sink. sinkSide must be 0 for every move site on entry.
bool MarkSinkReachableIfMaximal(const GridCut& cut, uint8_t* sinkSide);

}  // namespace tovrel
