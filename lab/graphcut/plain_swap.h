// A plain alpha-beta swap driver, independent of the optimiser but for the move solver: every
// move's cut is built straight from the energy and solved whole by the search-tree max-flow
// (SearchTreeMaxflow), without any flow moved before it. Tests and the benchmark's exactness check
// compare the optimiser's labels with it.
#pragma once

#include <cstdint>
#include <vector>

namespace tovrel {

// The labels of alpha-beta swap from the all-zero labelling: the moves in the optimiser's order
// (alpha ascending, beta descending from the last label), cycles repeated while a cycle lowers
// the energy, at most maxCycles of them. dataCost[s * levelCount + l] is site s's cost of label
// l (site s = x + y * cols); smoothCost[a * levelCount + b] must be symmetric with a zero
// diagonal. Returns one label per site.
std::vector<int32_t> PlainSwapLabels(const int32_t* dataCost, const int32_t* smoothCost,
                                     int levelCount, int rows, int cols, int maxCycles = 2);

}  // namespace tovrel
