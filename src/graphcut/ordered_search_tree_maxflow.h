// Max-flow for grid moves by search trees: two trees grown from the sites with source and with
// sink capacity, an augmentation along each path found where they meet, and adoption of the
// sites the augmentation cut off. The trees are kept from one augmentation to the next.
//
// Most of the time goes into orphans, the sites whose tree arc an augmentation saturates. They
// are taken in increasing order of their distance mark: one near its terminal that finds a new
// parent keeps the sites below it rooted, where first-in first-out would let them give up first
// and drop their whole subtrees. Each site carries the time its distance to the terminal was
// last known and that distance, so a parent check walks up only to a site checked in the same
// round, and new parents are picked as near to the terminal as known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grid_cut.h"
#include "large_memory.h"
#include "ring_queue.h"

namespace tovrel {

class OrderedSearchTreeMaxflow : public MaxflowMethod {
 public:
  // Bytes of working memory per grid site besides the shared arrays (MoveScratch).
  static constexpr std::size_t kOwnBytesPerSite = 8;

  void Attach(MoveScratch& scratch, int32_t siteCount) override;
  // Solves the move, or gives up once budget.work units of work (sites grown from, orphans
  // adopted, arcs augmented along) are spent; sinkSide is written only when it solved the move.
  bool Run(GridCut& cut, uint8_t* sinkSide, const Budget& budget) override;

 private:
  // state_ per site: bits 0-2 the direction towards the tree parent or one of kTerminal,
  // kOrphan, kNoParent; bits 3-4 the tree; bit 5 set while the site is in the active queue.
  static constexpr uint8_t kTerminal = 4, kOrphan = 5, kNoParent = 6, kParentBits = 7;
  static constexpr uint8_t kFree = 0, kSourceTree = 8, kSinkTree = 16, kTreeBits = 24;
  static constexpr uint8_t kActive = 32;
  // When a site's distance to its terminal was last known, and that distance.
  struct Mark {
    int32_t time;
    int32_t dist;
  };

  void Init(GridCut& cut);
  void Activate(int32_t site);
  // Grows the tree of `site` by its free neighbours; on meeting the other tree stores the joining
  // arc and returns true.
  bool Grow(const GridCut& cut, int32_t site);
  template <uint8_t tree>
  bool GrowTree(const GridCut& cut, int32_t site);
  void Augment(GridCut& cut);
  void PushOrphan(int32_t site);
  void Adopt(const GridCut& cut);
  // Finds an orphan a new parent in its tree, nearest the terminal as known, or frees it.
  void AdoptOne(const GridCut& cut, int32_t site);
  template <uint8_t tree>
  void AdoptInTree(const GridCut& cut, int32_t site);

  // Growing asks for the arrays of the active site this many places behind.
  static constexpr std::size_t kGrowLookahead = 8;
  int32_t offset_[4] = {};
  uint8_t* state_ = nullptr;
  LargeVector<Mark> mark_;
  RingQueue active_;
  // Orphans filed by distance mark: the first of each distance, then a chain through nextOrphan_.
  std::vector<int32_t> orphanHead_;
  int32_t* nextOrphan_ = nullptr;
  size_t lowestOrphan_ = 0;  // no orphan is filed below it
  size_t orphanCount_ = 0;
  int32_t time_ = 0;
  int64_t work_ = 0;
  // Arc joining the two trees: from joinSite_ (source tree) in direction joinDir_.
  int32_t joinSite_ = 0;
  int joinDir_ = 0;
};

}  // namespace tovrel
