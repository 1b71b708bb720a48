#include "per_move_maxflow.h"

#include <algorithm>

namespace tovrel {

void PerMoveMaxflow::Reserve(int32_t siteCount) {
  preflow_.Reserve(siteCount);
  treesReserved_ = siteCount < kSearchTreeSites;
  if (treesReserved_) trees_.Reserve(siteCount);
}

bool PerMoveMaxflow::SuitsSearchTrees(const GridCut& cut) {
  int64_t source = cut.builtSource, sink = cut.builtSink;
  if (source < 0 || sink < 0) {
    source = sink = 0;
    for (int32_t i = 0; i < cut.nodeCount; ++i) {
      const int64_t t = cut.terminal[cut.nodes[i]];
      if (t > 0) {
        source += t;
      } else {
        sink -= t;
      }
    }
  }
  if (source >= kSurplusRatio * sink) return false;
  const auto larger = static_cast<double>(std::max(source, sink));
  const auto smaller = static_cast<double>(std::min(source, sink));
  return larger >= kBalancedRatio * smaller;
}

void PerMoveMaxflow::Solve(GridCut& cut, uint8_t* sinkSide) {
  const bool smallGrid = static_cast<int64_t>(cut.width) * cut.height < kSearchTreeSites;
  if (treesReserved_ && smallGrid && SuitsSearchTrees(cut)) {
    trees_.Solve(cut, sinkSide);
  } else {
    preflow_.Solve(cut, sinkSide);
  }
}

}  // namespace tovrel
