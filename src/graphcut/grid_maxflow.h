// Max-flow for grid moves: Boykov-Kolmogorov search trees grown from both terminals, working
// directly on the flat residual arrays of a GridCut. Neighbours come from index arithmetic, node
// state lives in bytes and all working memory is allocated once by Reserve().
#ifndef TOVREL_GRAPHCUT_GRID_MAXFLOW_H_
#define TOVREL_GRAPHCUT_GRID_MAXFLOW_H_

#include <cstdint>
#include <vector>

#include "grid_cut.h"

namespace tovrel {

class GridMaxflow : public GridCutSolver {
 public:
  void Reserve(int32_t site_count) override;
  void Solve(GridCut& cut, uint8_t* sink_side) override;

 private:
  enum Tree : uint8_t { kFree = 0, kSourceTree = 1, kSinkTree = 2 };
  // parent_ holds the direction towards the parent (0..3) or one of these.
  enum Parent : uint8_t { kTerminal = 4, kOrphan = 5, kNoParent = 6 };

  void Init(const GridCut& cut);
  void Activate(int32_t site);
  // Grows the tree of `site` by one layer; on meeting the other tree stores the joining arc and
  // returns true.
  bool Grow(const GridCut& cut, int32_t site);
  void Augment(GridCut& cut);
  void Adopt(GridCut& cut);
  void AdoptOne(GridCut& cut, int32_t site);
  void PushOrphan(int32_t site);

  std::vector<uint8_t> tree_;
  std::vector<uint8_t> parent_;
  std::vector<uint8_t> queued_;   // 1 while in the active queue or being grown from
  std::vector<int32_t> stamp_;    // time the distance to the terminal was last known valid
  std::vector<int32_t> dist_;     // distance to the terminal along parents
  std::vector<int32_t> active_;   // ring buffer; every site is in it at most once
  std::vector<int32_t> orphans_;  // ring buffer, likewise
  size_t active_head_ = 0, active_size_ = 0;
  size_t orphan_head_ = 0, orphan_size_ = 0;
  int32_t time_ = 0;
  // Arc joining the two trees: from join_site_ (source tree) in direction join_dir_.
  int32_t join_site_ = 0;
  int join_dir_ = 0;
};

}  // namespace tovrel

#endif  // TOVREL_GRAPHCUT_GRID_MAXFLOW_H_
