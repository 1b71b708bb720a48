// Flow moved band by band on several threads before a large move's max-flow method.
//
// The move's sites are split into horizontal bands of about equal site counts and the edges
// between bands are closed. Each band's maximum flow is then found on its own, the bands in
// parallel; a flow within one band is a flow of the whole move, since the closed edges carry
// nothing. Most of the flow left then has to cross a boundary, most of it a short way: the
// bands are shifted by half a band, each boundary now in the middle of a band, and each goes
// on from the flow there, again in parallel; the whole move's method finishes from there. Any
// flow leaves the same minimal sink side once it is maximal, so the labels never depend on the
// bands or the threads, only the time to find them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "grid_cut.h"
#include "per_move_maxflow.h"

namespace tovrel {

class BandedFlow {
 public:
  // The threads a grid of `siteCount` sites uses: none (0) on one thread or on grids under
  // threadedGridSites, else `threads` up to mostThreads.
  static constexpr int BandThreads(int64_t siteCount, int threads, const SolverSettings& settings) {
    if (threads < 2 || siteCount < settings.threadedGridSites) return 0;
    return threads < settings.mostThreads ? threads : settings.mostThreads;
  }
  // Working memory per grid site for `threads` threads: one band solver per band thread.
  static constexpr std::size_t BytesPerSite(int64_t siteCount, int threads,
                                            const SolverSettings& settings) {
    return static_cast<std::size_t>(BandThreads(siteCount, threads, settings)) *
           PerMoveMaxflow::BytesPerSite(siteCount, settings);
  }

  // Allocates a band solver per band thread (BandThreads) for a grid of `siteCount` sites.
  // Moves split from bandLeastSites sites, into bandsPerThread bands per band thread (more
  // balance the threads' work better, fewer leave less flow to cross between them). May throw
  // std::bad_alloc.
  void Reserve(int32_t siteCount, int threads, const SolverSettings& settings);
  // Whether Run would split this move.
  bool Splits(const GridCut& cut) const {
    return threads_ > 1 && cut.nodeCount >= settings_.bandLeastSites;
  }
  // Moves the flow of `cut` band by band as described above, the bands shifted
  // shiftedBandRounds times; the cut's edges are as they were on return, its residual
  // capacities those of a flow of the move. `scratch` (one byte per grid site) takes the bands'
  // read-outs and is left undefined on the move sites.
  void Run(GridCut& cut, uint8_t* scratch);

 private:
  // Rows at which bands start, after the first: each the row of the band's first site; shifted,
  // the rows half a band further, the first and last bands half as large.
  std::vector<int32_t> BandStarts(const GridCut& cut, int bands, bool shifted) const;
  // Solves the parts [begin[i], begin[i + 1]) of the move's sites, each by itself, on the
  // threads.
  void SolveParts(const GridCut& cut, const std::vector<int32_t>& begin, uint8_t* scratch);

  int threads_ = 1;  // the band threads, 1 for none
  SolverSettings settings_;
  std::vector<std::unique_ptr<PerMoveMaxflow>> solvers_;
  std::vector<uint8_t> savedEdges_;
};

}  // namespace tovrel
