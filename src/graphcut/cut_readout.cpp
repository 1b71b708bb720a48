#include "cut_readout.h"

namespace tovrel {

void MarkSinkReachable(const GridCut& cut, uint8_t* sinkSide, int32_t* queue) {
  size_t tail = 0;
  for (int32_t i = 0; i < cut.nodeCount; ++i) {
    const int32_t s = cut.nodes[i];
    const bool seed = cut.terminal[s] < 0;
    sinkSide[s] = seed ? 1 : 0;
    if (seed) queue[tail++] = s;
  }
  SearchTowardsSink(
      cut, queue, tail, [&](int32_t x) { return sinkSide[x] != 0; },
      [&](int32_t x, int32_t /*from*/) { sinkSide[x] = 1; });
}

}  // namespace tovrel
