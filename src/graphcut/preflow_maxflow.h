// Max-flow for grid moves by push-relabel (FIFO order, global relabelling, gap detection),
// working on the flat residual arrays of a GridCut. A site's signed terminal value doubles as
// its excess: positive is flow waiting to move on, negative is sink capacity still free.
//
// Swap moves move many small terminal amounts across wide flat regions whose arcs all have the
// same capacity. Pushing whole excesses handles that better than augmenting one path at a
// time. When the sink side holds much less terminal capacity than the source side, the reversed
// problem is solved instead, so that little excess is left with nowhere to go.
#ifndef TOVREL_GRAPHCUT_PREFLOW_MAXFLOW_H_
#define TOVREL_GRAPHCUT_PREFLOW_MAXFLOW_H_

#include <cstdint>
#include <vector>

#include "grid_cut.h"
#include "large_memory.h"

namespace tovrel {

class PreflowMaxflow : public GridCutSolver {
 public:
  void Reserve(int32_t site_count) override;
  void Solve(GridCut& cut, uint8_t* sink_side) override;
  // Pushes until no excess can reach the sink and returns true, or gives up and returns false
  // once `relabel_limit` global relabels have been made. Either way the cut holds a consistent
  // residual state in its given orientation, from which another method can go on.
  bool Run(GridCut& cut, int64_t relabel_limit);
  // The two working arrays of site_count entries; free for another method between runs.
  int32_t* Labels() { return label_.data(); }
  int32_t* Queue() { return fifo_.data(); }

  // The state at each global relabel of the last run, recorded for benchmarks when asked.
  struct Phase {
    int64_t discharges;   // made so far in the run
    int64_t live_sites;   // sites with excess that can still reach the sink
    int64_t live_excess;  // their excess
    int32_t farthest;     // greatest distance to the sink among them
    int64_t sink_left;    // sink capacity not yet used, over all sites
  };
  void RecordPhases(bool on) { record_phases_ = on; }
  const std::vector<Phase>& Phases() const { return phases_; }
  int64_t Discharges() const { return discharges_; }  // made in the last run

 private:
  void Enqueue(int32_t site);
  int32_t Dequeue();
  // Adds `change` to the number of sites labelled `label` and returns the new number.
  int32_t CountLabel(int32_t label, int32_t change);
  void GrowCounts(size_t label);
  // Exact distances to the sink by a backward breadth-first search; sites that cannot reach it
  // are set to dead_ and never touched again. Requeues every live site with excess.
  void GlobalRelabel(const GridCut& cut);
  // Pushes the excess of `site` downhill, relabelling as needed. Returns false when its old
  // label emptied, so that the labels above it no longer bound distances usefully.
  bool Discharge(GridCut& cut, int32_t site);

  LargeVector<int32_t> label_;  // lower bound on the distance to the sink; dead_ if unreachable
  std::vector<int32_t> count_;  // sites per label below dead_, as far as labels have reached
  LargeVector<int32_t> fifo_;   // ring buffer; every site is in it at most once
  size_t head_ = 0, size_ = 0;
  int32_t dead_ = 0;
  int64_t work_ = 0;  // relabelling work since the last global relabel
  int64_t discharges_ = 0;
  bool record_phases_ = false;
  std::vector<Phase> phases_;
};

}  // namespace tovrel

#endif  // TOVREL_GRAPHCUT_PREFLOW_MAXFLOW_H_
