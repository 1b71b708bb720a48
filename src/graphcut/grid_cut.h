// One binary swap move on a 4-connected grid, as a minimum-cut problem in residual form, and the
// interface of the max-flow methods that solve it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "large_memory.h"

namespace tovrel {

// Directions of a site's four arcs. Opposite directions differ in the lowest bit only.
enum GridDirection : uint8_t { kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };
constexpr int OppositeDirection(int d) { return d ^ 1; }

// The per-site storage of a move's residual graph over a whole grid, allocated once by its owner
// and reused by every move; GridCut reads and writes it.
class CutStorage {
 public:
  static constexpr std::size_t kBytesPerSite = sizeof(int64_t) + 4 * sizeof(int32_t) + 1;
  // May throw std::bad_alloc.
  void Reserve(int32_t siteCount) {
    const auto n = static_cast<std::size_t>(siteCount);
    terminal_.assign(n, 0);
    arcs_.assign(4 * n, 0);
    edges_.assign(n, 0);
  }

 private:
  friend struct GridCut;
  LargeVector<int64_t> terminal_;
  LargeVector<int32_t> arcs_;
  LargeVector<uint8_t> edges_;
};

// The source stands for label alpha (x = 0), the sink for beta (x = 1). Every site of the grid
// has its entries, but only the move sites (`nodes`) are meaningful; the solver reads and
// writes nothing else.
struct GridCut {
  GridCut() = default;
  explicit GridCut(CutStorage& storage, int32_t gridWidth = 0, int32_t gridHeight = 0)
      : width(gridWidth), height(gridHeight) {
    Attach(storage);
  }
  void Attach(CutStorage& storage) {
    terminal_ = storage.terminal_.data();
    arcs_ = storage.arcs_.data();
    edges_ = storage.edges_.data();
  }

  int32_t width = 0;
  int32_t height = 0;
  const int32_t* nodes = nullptr;  // move sites, ascending
  int32_t nodeCount = 0;
  // Total source and sink terminal capacity of the move as built, before any flow was pushed,
  // when the builder knows them (negative otherwise): a solver that picks its method by them
  // then judges the move, not what earlier pushes left of it.
  int64_t builtSource = -1;
  int64_t builtSink = -1;
  // Whether the flow to earlier neighbours (PushToNeighbours) has been pushed and nothing else
  // has moved flow since: a method that would start with it skips it.
  bool neighboursPushed = false;

  // Signed residual terminal capacity: > 0 is residual source->site, < 0 residual site->sink.
  int64_t& Terminal(int32_t site) const { return terminal_[site]; }
  // Residual capacity of the arc from a site to its neighbour in direction d.
  // Capacity contract: every arc is 0 or more and an arc plus its reverse is at most INT32_MAX;
  // pushing flow only moves capacity between the two, so no method's arc arithmetic overflows.
  // Builders refuse a move that would break it; debug builds check it (ArcsKeepTheContract).
  int32_t& Arc(int32_t site, int d) const {
    return arcs_[static_cast<std::size_t>(site) * 4 + static_cast<std::size_t>(d)];
  }
  // Bit d is set when the edge in direction d joins two move sites and can carry flow at all.
  // Bits are always set for both ends of an edge.
  uint8_t& Edges(int32_t site) const { return edges_[site]; }

  // Index step to the neighbour in direction d.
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
  // Sends f units of flow along the arc from `site` in direction d: its residual capacity falls
  // by f and the reverse arc's rises by f. Terminal values are the caller's.
  void PushAlong(int32_t site, int d, int32_t f) const {
    Arc(site, d) -= f;
    Arc(site + Offset(d), OppositeDirection(d)) += f;
  }
  // The same, with the flow leaving the site's terminal value and joining its neighbour's.
  void PushFlow(int32_t site, int d, int32_t f) const {
    PushAlong(site, d, f);
    Terminal(site) -= f;
    Terminal(site + Offset(d)) += f;
  }

  // Asks the processor to start loading the entries of a per-site array (`perSite` values per
  // site) for `site` and the sites above and below it, whose lines are apart from each other;
  // a site on the first or last row asks for its own again. Searches, discharges and growth
  // call it for a site they take a few steps later, hiding the misses they would otherwise
  // wait for. Inlined by force: GCC takes a call of nothing but prefetches for a call without
  // effect and drops it, unless it was inlined first; so are the helpers below.
  template <class T>
  __attribute__((always_inline)) void PrefetchColumn(const T* array, int32_t site,
                                                     std::size_t perSite = 1) const {
    const auto s = static_cast<std::size_t>(site);
    const auto w = static_cast<std::size_t>(width);
    const auto end = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    __builtin_prefetch(array + perSite * s);
    __builtin_prefetch(array + perSite * (s >= w ? s - w : s));
    __builtin_prefetch(array + perSite * (s + w < end ? s + w : s));
  }
  // What a search reads of the cut: the site's edge bits and the arcs of its column.
  __attribute__((always_inline)) void PrefetchArcColumn(int32_t site) const {
    __builtin_prefetch(edges_ + site);
    PrefetchColumn(arcs_, site, 4);
  }
  // The same and the terminal values of the three sites: what a discharge reads.
  __attribute__((always_inline)) void PrefetchSiteColumn(int32_t site) const {
    PrefetchArcColumn(site);
    PrefetchColumn(terminal_, site);
  }
  // Only the site's own edge bits and arcs.
  __attribute__((always_inline)) void PrefetchSite(int32_t site) const {
    __builtin_prefetch(edges_ + site);
    __builtin_prefetch(arcs_ + 4 * static_cast<std::size_t>(site));
  }
  __attribute__((always_inline)) void PrefetchTerminal(int32_t site) const {
    __builtin_prefetch(terminal_ + site);
  }

  // Whether every edge that can carry flow keeps the capacity contract.
  bool ArcsKeepTheContract() const {
    for (int32_t i = 0; i < nodeCount; ++i) {
      const int32_t site = nodes[i];
      for (const int d : {kRight, kDown}) {
        if ((Edges(site) >> d & 1) == 0) continue;
        const int64_t forward = Arc(site, d);
        const int64_t backward = Arc(site + Offset(d), OppositeDirection(d));
        if (forward < 0 || backward < 0 ||
            forward + backward > std::numeric_limits<int32_t>::max()) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  int64_t* terminal_ = nullptr;
  int32_t* arcs_ = nullptr;
  uint8_t* edges_ = nullptr;
};

// How a max-flow method reads a cut: as built, or turned around, with source and sink swapping
// roles and every arc read as its reverse. The residual graph of a maximum flow of the turned
// reading is that of the cut read backwards, so the sites that reach the sink are found in the
// cut as built afterwards; the cut is never rewritten for the turn.
template <bool kTurned>
struct CutReading {
  // A terminal value as read, and as stored: the sign flips when turned.
  static int64_t Signed(int64_t terminal) { return kTurned ? -terminal : terminal; }
  // The arc from `site` in direction d, as read.
  static int32_t& Arc(const GridCut& cut, int32_t site, int d) {
    return kTurned ? cut.Arc(site + cut.Offset(d), OppositeDirection(d)) : cut.Arc(site, d);
  }
  // Sends f units along the arc from `site` in direction d, as read.
  static void PushAlong(const GridCut& cut, int32_t site, int d, int32_t f) {
    Arc(cut, site, d) -= f;
    Arc(cut, site + cut.Offset(d), OppositeDirection(d)) += f;
  }
};

// What the methods did for a solver's last move, for benchmarks and tuning: each method counts
// the steps it has and leaves the others at 0.
struct SolveCounters {
  bool searchTrees = false;  // which methods ran, in this order
  bool pushRelabel = false;
  bool pseudoflow = false;
  bool turnedAround = false;  // push-relabel solved the move turned around
  int64_t pushes = 0;         // push-relabel: pushes along an arc; pseudoflow: arcs of merger paths
  int64_t relabels = 0;       // sites relabelled one at a time
  int64_t globalRelabels = 0;  // breadth-first relabels of the move
  int64_t augmentations = 0;   // search trees: paths augmented; pseudoflow: trees merged
  int64_t orphans = 0;         // search trees: orphans adopted or freed
  int64_t treeWork = 0;        // search trees: the work their budget is counted in

  SolveCounters& operator+=(const SolveCounters& other) {
    searchTrees = searchTrees || other.searchTrees;
    pushRelabel = pushRelabel || other.pushRelabel;
    pseudoflow = pseudoflow || other.pseudoflow;
    turnedAround = turnedAround || other.turnedAround;
    pushes += other.pushes;
    relabels += other.relabels;
    globalRelabels += other.globalRelabels;
    augmentations += other.augmentations;
    orphans += other.orphans;
    treeWork += other.treeWork;
    return *this;
  }
};

// A max-flow method for one move. Solve() may overwrite the capacities with residuals; on return
// sinkSide[s] for every move site s is 1 when s can still reach the sink in the residual graph
// of a maximum flow and 0 otherwise. That set is the same for every maximum flow, so every correct
// method yields the same labels.
class GridCutSolver {
 public:
  virtual ~GridCutSolver() = default;
  // Called once before any move with the grid's site count, so working memory can be allocated
  // up front. May throw std::bad_alloc.
  virtual void Reserve(int32_t siteCount) = 0;
  virtual void Solve(GridCut& cut, uint8_t* sinkSide) = 0;
  const SolveCounters& Counters() const { return counters_; }

 protected:
  SolveCounters counters_;
};

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

// The working arrays that the max-flow methods of one move solver share, one entry per grid site.
// One method runs at a time and each starts from the cut alone, so none reads what another left.
struct MoveScratch {
  static constexpr std::size_t kBytesPerSite = 2 * sizeof(int32_t) + sizeof(uint8_t);
  // May throw std::bad_alloc.
  void Reserve(int32_t siteCount) {
    labels.assign(static_cast<std::size_t>(siteCount), 0);
    queue.assign(static_cast<std::size_t>(siteCount), 0);
    states.assign(static_cast<std::size_t>(siteCount), 0);
  }
  LargeVector<int32_t> labels;  // distance labels; the search trees' orphan chain
  LargeVector<int32_t> queue;   // queues, searches and the read-out
  LargeVector<uint8_t> states;  // per-site tree states
};

// How far a max-flow method may take a move: work in the method's own unit, and for push-relabel
// whether it reads the cut turned around (CutReading).
struct Budget {
  int64_t work = kUnlimited;
  bool turned = false;
};

// One max-flow method of the move solver (per_move_maxflow.h). It goes on from whatever feasible
// residual state the cut holds: as built, or the flow that nearby pushes, a kept flow or another
// method that spent its budget left.
class MaxflowMethod : public GridCutSolver {
 public:
  // Works in `scratch`, sized for siteCount sites, and allocates the method's own arrays. May
  // throw std::bad_alloc.
  virtual void Attach(MoveScratch& scratch, int32_t siteCount) = 0;
  // Solves the move and writes sinkSide (true), or stops once `budget` is spent (false); either
  // way the cut holds the residual state of a feasible flow. Counters() tell what this run did.
  virtual bool Run(GridCut& cut, uint8_t* sinkSide, const Budget& budget) = 0;

  // The method alone, on arrays of its own and without a budget (tests and benchmarks).
  void Reserve(int32_t siteCount) override {
    ownScratch_.Reserve(siteCount);
    Attach(ownScratch_, siteCount);
  }
  void Solve(GridCut& cut, uint8_t* sinkSide) override { Run(cut, sinkSide, Budget{}); }

 private:
  MoveScratch ownScratch_;
};

}  // namespace tovrel
