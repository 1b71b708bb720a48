// Max-flow for grid moves by push-relabel (FIFO order, global relabelling, gap detection),
// working on the flat residual arrays of a GridCut. A site's signed terminal value doubles as
// its excess: positive is flow waiting to move on, negative is sink capacity still free.
//
// Swap moves move many small terminal amounts across wide flat regions whose arcs all have the
// same capacity. Pushing whole excesses handles that better than augmenting one path at a
// time. Where its budget says so, it reads the move turned around, so that little excess is
// left with nowhere to go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grid_cut.h"
#include "ring_queue.h"
#include "solver_settings.h"

namespace tovrel {

class PreflowMaxflow : public MaxflowMethod {
 public:
  // The relabelling work it follows.
  void SetSettings(const SolverSettings& settings) { settings_ = settings; }
  void Attach(MoveScratch& scratch, int32_t siteCount) override;
  // Pushes until no excess can reach the sink, or gives up once budget.work global relabels have
  // been made; reads the cut turned around where budget.turned says so.
  bool Run(GridCut& cut, uint8_t* sinkSide, const Budget& budget) override;

 private:
  // Adds `change` to the number of sites labelled `label` and returns the new number.
  int32_t CountLabel(int32_t label, int32_t change);
  void GrowCounts(size_t label);
  // Exact distances to the sink by a backward breadth-first search; sites that cannot reach it
  // are set to dead_ and never touched again. Requeues every live site with excess.
  // kTurned throughout: the cut read turned around (CutReading).
  template <bool kTurned>
  void GlobalRelabel(const GridCut& cut);
  // Pushes the excess of `site` downhill, relabelling as needed. Returns false when its old
  // label emptied, so that the labels above it no longer bound distances usefully.
  template <bool kTurned>
  bool Discharge(GridCut& cut, int32_t site);
  template <bool kTurned>
  bool RunReading(GridCut& cut, int64_t relabelLimit);

  SolverSettings settings_;
  int32_t* label_ = nullptr;    // lower bound on the distance to the sink; dead_ if unreachable
  std::vector<int32_t> count_;  // sites per label below dead_, as far as labels have reached
  RingQueue fifo_;              // sites with excess, each at most once
  int32_t dead_ = 0;
  int64_t work_ = 0;  // relabelling work since the last global relabel
};

}  // namespace tovrel
