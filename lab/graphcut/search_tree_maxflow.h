// Max-flow for grid moves: Boykov-Kolmogorov search trees grown from both terminals, working
// directly on the flat residual arrays of a GridCut. Neighbours come from index arithmetic, node
// state lives in bytes and all working memory is allocated once by Reserve().
#pragma once

#include <cstdint>
#include <vector>

#include "grid_cut.h"
#include "ring_queue.h"

namespace tovrel {

class SearchTreeMaxflow : public GridCutSolver {
 public:
  void Reserve(int32_t siteCount) override;
  void Solve(GridCut& cut, uint8_t* sinkSide) override;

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
  std::vector<uint8_t> queued_;  // 1 while in the active queue or being grown from
  std::vector<int32_t> stamp_;   // time the distance to the terminal was last known valid
  std::vector<int32_t> dist_;    // distance to the terminal along parents
  RingQueue active_;
  RingQueue orphans_;
  int32_t time_ = 0;
  // Arc joining the two trees: from joinSite_ (source tree) in direction joinDir_.
  int32_t joinSite_ = 0;
  int joinDir_ = 0;
};

}  // namespace tovrel
