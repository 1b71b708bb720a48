#include "plain_swap.h"

#include <cstddef>

#include "grid_cut.h"
#include "search_tree_maxflow.h"

namespace tovrel {

std::vector<int32_t> PlainSwapLabels(const int32_t* dataCost, const int32_t* smoothCost,
                                     int levelCount, int rows, int cols, int maxCycles) {
  const auto n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const auto levels = static_cast<size_t>(levelCount);
  const auto v = [&](int32_t a, int32_t b) {
    return smoothCost[static_cast<size_t>(a) * levels + static_cast<size_t>(b)];
  };
  std::vector<int32_t> f(n, 0);
  const auto energy = [&] {
    int64_t e = 0;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        const size_t s =
            static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(cols);
        e += dataCost[s * levels + static_cast<size_t>(f[s])];
        if (x + 1 < cols) e += v(f[s], f[s + 1]);
        if (y + 1 < rows) e += v(f[s], f[s + static_cast<size_t>(cols)]);
      }
    }
    return e;
  };
  SearchTreeMaxflow solver;
  solver.Reserve(static_cast<int32_t>(n));
  std::vector<int32_t> nodes;
  CutStorage storage;
  storage.Reserve(static_cast<int32_t>(n));
  GridCut cut(storage, cols, rows);
  std::vector<uint8_t> sinkSide(n);
  int64_t previous = energy();
  for (int cycle = 0; cycle < maxCycles; ++cycle) {
    for (int32_t alpha = 0; alpha + 1 < levelCount; ++alpha) {
      for (int32_t beta = levelCount - 1; beta > alpha; --beta) {
        // Site s keeps alpha on the source side and takes beta on the sink side: its terminal
        // value is its cost of beta less its cost of alpha, neighbours outside the move included.
        const auto in = [&](size_t s) { return f[s] == alpha || f[s] == beta; };
        nodes.clear();
        for (size_t s = 0; s < n; ++s) {
          if (!in(s)) continue;
          nodes.push_back(static_cast<int32_t>(s));
          const int x = static_cast<int>(s % static_cast<size_t>(cols));
          const int y = static_cast<int>(s / static_cast<size_t>(cols));
          int64_t t = int64_t{dataCost[s * levels + static_cast<size_t>(beta)]} -
                      dataCost[s * levels + static_cast<size_t>(alpha)];
          const auto site = static_cast<int32_t>(s);
          cut.Edges(site) = 0;
          const bool exists[4] = {x > 0, x + 1 < cols, y > 0, y + 1 < rows};
          const long offsets[4] = {-1, 1, -cols, cols};
          for (int d = 0; d < 4; ++d) {
            cut.Arc(site, d) = 0;
            if (!exists[d]) continue;
            const auto u = static_cast<size_t>(static_cast<long>(s) + offsets[d]);
            if (!in(u)) {
              t += v(beta, f[u]) - v(alpha, f[u]);
            } else if (v(alpha, beta) > 0) {
              cut.Arc(site, d) = v(alpha, beta);
              cut.Edges(site) |= static_cast<uint8_t>(1u << d);
            }
          }
          cut.Terminal(site) = t;
        }
        if (nodes.empty()) continue;
        cut.nodes = nodes.data();
        cut.nodeCount = static_cast<int32_t>(nodes.size());
        solver.Solve(cut, sinkSide.data());
        for (const int32_t s : nodes) {
          f[static_cast<size_t>(s)] = sinkSide[static_cast<size_t>(s)] ? beta : alpha;
        }
      }
    }
    const int64_t e = energy();
    if (e >= previous) break;
    previous = e;
  }
  return f;
}

}  // namespace tovrel
