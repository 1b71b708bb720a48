// Max-flow for grid moves by pseudoflow (lowest-label variant), working on the flat residual
// arrays of a GridCut. Every source and sink arc starts saturated, so each site begins as the
// root of its own tree with its signed terminal value as excess: positive roots head strong
// trees, the others weak ones. The strong root of lowest label looks for a residual arc from its
// tree down to a weak site one label lower, hangs its tree there and pushes its whole excess to
// the weak root, cutting the path wherever an arc saturates.
//
// Only roots hold excess, non-roots hold none, and a root's negative value is sink capacity left
// unused, so the terminal values are those of a preflow throughout. Labels are lower bounds on
// the residual distance to a site with free sink capacity; once every strong root is labelled
// beyond any such distance, no excess can reach the sink and the residual graph reads out the
// same sink side as that of a maximum flow.
//
// Most moves of a run are easy: push-relabel settles them after one or a few global relabels,
// where the tree search pays for several relabels and long paths. So push-relabel goes first,
// and the tree search takes over from its residual state only on the moves that need more, on
// large grids. It is well ahead there, where flow crosses long distances, and behind on the
// shorter paths of small images.
#ifndef TOVREL_GRAPHCUT_PSEUDOFLOW_MAXFLOW_H_
#define TOVREL_GRAPHCUT_PSEUDOFLOW_MAXFLOW_H_

#include <cstdint>
#include <vector>

#include "grid_cut.h"
#include "large_memory.h"
#include "preflow_maxflow.h"

namespace tovrel {

class PseudoflowMaxflow : public GridCutSolver {
 public:
  // On a grid of at least `handover_sites` sites push-relabel hands a move over after
  // `preflow_relabels` global relabels of its own; on smaller grids it solves every move alone.
  // With 0 relabels the tree search solves the moves alone.
  explicit PseudoflowMaxflow(int64_t preflow_relabels = 6, int32_t handover_sites = 1 << 20)
      : preflow_relabels_(preflow_relabels), handover_sites_(handover_sites) {}
  void Reserve(int32_t site_count) override;
  void Solve(GridCut& cut, uint8_t* sink_side) override;

 private:
  // Files a strong root under its label, unless that label marks it as cut off from the sink.
  void AddRoot(int32_t site);
  // Exact distances to free sink capacity by a backward breadth-first search; sites that cannot
  // reach it are set to dead_. Refiles every strong root.
  void GlobalRelabel(GridCut& cut);
  // Searches the tree of `root` for a merger arc; relabels the sites of the root's label when
  // there is none.
  void ProcessRoot(GridCut& cut, int32_t root);
  // Hangs the tree of `root` from the weak neighbour of `strong` in direction d and pushes the
  // root's excess to the weak tree's root.
  void Merge(GridCut& cut, int32_t root, int32_t strong, int d);

  // Per site: bits 0-2 the direction of the tree parent (kNoParent for a root), bits 3-5 the
  // next direction to try for a merger arc at the site's current label.
  static constexpr uint8_t kNoParent = 4;
  int Parent(int32_t s) const { return state_[s] & 7; }
  int NextArc(int32_t s) const { return state_[s] >> 3; }
  void SetParent(int32_t s, int d) {
    state_[s] = static_cast<uint8_t>((state_[s] & ~7u) | static_cast<unsigned>(d));
  }
  void SetNextArc(int32_t s, int d) {
    state_[s] = static_cast<uint8_t>((state_[s] & 7u) | (static_cast<unsigned>(d) << 3));
  }

  // Its two working arrays serve as label_ and next_ here.
  PreflowMaxflow preflow_;
  int64_t preflow_relabels_;
  int32_t handover_sites_;
  int32_t* label_ = nullptr;  // lower bound on the distance to free sink capacity; dead_ if none
  int32_t* next_ = nullptr;   // next strong root of the same label; the search queue otherwise
  LargeVector<uint8_t> state_;
  std::vector<int32_t> bucket_;  // first strong root of each label, -1 if none
  size_t lowest_ = 0;            // no bucket below it holds a root
  int32_t dead_ = 0;
  int64_t work_ = 0;  // sites searched and arcs pushed along since the last global relabel
};

}  // namespace tovrel

#endif  // TOVREL_GRAPHCUT_PSEUDOFLOW_MAXFLOW_H_
