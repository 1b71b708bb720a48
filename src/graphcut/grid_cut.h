// One binary swap move on a 4-connected grid, as a minimum-cut problem in residual form, and the
// interface of the max-flow methods that solve it.
#ifndef TOVREL_GRAPHCUT_GRID_CUT_H_
#define TOVREL_GRAPHCUT_GRID_CUT_H_

#include <cstddef>
#include <cstdint>

namespace tovrel {

// Directions of a site's four arcs. Opposite directions differ in the lowest bit only.
enum GridDirection : uint8_t { kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };
constexpr int OppositeDirection(int d) { return d ^ 1; }

// The source stands for label alpha (x = 0), the sink for beta (x = 1). All arrays are indexed by
// site over the whole grid, but only the move sites (`nodes`) are meaningful; the solver reads and
// writes nothing else.
struct GridCut {
  int32_t width = 0;
  int32_t height = 0;
  const int32_t* nodes = nullptr;  // move sites, ascending
  int32_t node_count = 0;
  // Signed residual terminal capacity: > 0 is residual source->site, < 0 residual site->sink.
  int64_t* terminal = nullptr;
  // Residual capacity of the arc from a site to its neighbour in direction d, at [4 * site + d].
  int32_t* arcs = nullptr;
  // Bit d is set when the edge in direction d joins two move sites and can carry flow at all.
  // Bits are always set for both ends of an edge.
  uint8_t* edges = nullptr;

  int32_t Offset(int d) const {
    switch (d) {
      case kLeft:
        return -1;
      case kRight:
        return 1;
      case kUp:
        return -width;
      default:
        return width;
    }
  }
  static size_t Arc(int32_t site, int d) {
    return static_cast<size_t>(site) * 4 + static_cast<size_t>(d);
  }
};

// A max-flow method for one move. Solve() may overwrite the capacities with residuals; on return
// sink_side[s] for every move site s is 1 when s can still reach the sink in the residual graph
// of a maximum flow and 0 otherwise. That set is the same for every maximum flow, so every correct
// method yields the same labels.
class GridCutSolver {
 public:
  virtual ~GridCutSolver() = default;
  // Called once before any move with the grid's site count, so working memory can be allocated
  // up front. May throw std::bad_alloc.
  virtual void Reserve(int32_t site_count) = 0;
  virtual void Solve(GridCut& cut, uint8_t* sink_side) = 0;
};

// Breadth-first search backwards along residual arcs from the sites in queue[0, tail): a
// neighbour x of a reached site y is reached when reached(x) is false and the arc x->y has
// residual capacity; mark(x, y) records it. Returns the new tail; the queue holds the reached
// sites in search order and needs room for node_count entries.
template <class Reached, class Mark>
size_t SearchTowardsSink(const GridCut& cut, int32_t* queue, size_t tail, Reached reached,
                         Mark mark) {
  for (size_t head = 0; head < tail; ++head) {
    const int32_t y = queue[head];
    const uint8_t mask = cut.edges[y];
    for (int d = 0; d < 4; ++d) {
      if (!(mask & (1u << d))) continue;
      const int32_t x = y + cut.Offset(d);
      if (reached(x) || cut.arcs[GridCut::Arc(x, OppositeDirection(d))] == 0) continue;
      mark(x, y);
      queue[tail++] = x;
    }
  }
  return tail;
}

// Exact residual distances to the sink: label[s] becomes `nearest` for the move sites with
// residual sink capacity, one more for each arc beyond, and `unreached` for the sites that cannot
// reach the sink. Returns the number of sites reached; `queue` (room for node_count entries)
// holds them in order of distance.
inline size_t LabelSinkDistances(const GridCut& cut, int32_t* label, int32_t* queue,
                                 int32_t nearest, int32_t unreached) {
  size_t tail = 0;
  for (int32_t i = 0; i < cut.node_count; ++i) {
    const int32_t s = cut.nodes[i];
    label[s] = unreached;
    if (cut.terminal[s] < 0) {
      label[s] = nearest;
      queue[tail++] = s;
    }
  }
  return SearchTowardsSink(
      cut, queue, tail, [&](int32_t x) { return label[x] != unreached; },
      [&](int32_t x, int32_t from) { label[x] = label[from] + 1; });
}

// Marks the move sites that reach the sink over residual arcs: a backward breadth-first search
// from the sites with residual sink capacity. `queue` needs room for node_count entries.
void MarkSinkReachable(const GridCut& cut, uint8_t* sink_side, int32_t* queue);

}  // namespace tovrel

#endif  // TOVREL_GRAPHCUT_GRID_CUT_H_
