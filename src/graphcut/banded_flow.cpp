#include "banded_flow.h"

#include <algorithm>
#include <atomic>

#include "worker_threads.h"

namespace tovrel {

namespace {

constexpr uint8_t Bit(int d) { return static_cast<uint8_t>(1u << d); }

}  // namespace

void BandedFlow::Reserve(int32_t siteCount, int threads, const SolverSettings& settings) {
  threads_ = std::max(BandThreads(siteCount, threads, settings), 1);
  settings_ = settings;
  solvers_.clear();
  if (threads_ == 1) return;
  SolverSettings bandSettings = settings;
  bandSettings.treeWorkPerSite = settings.bandTreeWorkPerSite;
  for (int t = 0; t < threads_; ++t) {
    solvers_.push_back(std::make_unique<PerMoveMaxflow>());
    solvers_.back()->SetSettings(bandSettings);
    solvers_.back()->Reserve(siteCount);
  }
}

std::vector<int32_t> BandedFlow::BandStarts(const GridCut& cut, int bands) const {
  std::vector<int32_t> rows;
  for (int b = 1; b < bands; ++b) {
    const int64_t index = int64_t{cut.nodeCount} * b / bands;
    const int32_t row = cut.nodes[index] / cut.width;
    // A band needs a row of its own; the first row has no edge above it to close.
    if (row > (rows.empty() ? 0 : rows.back())) rows.push_back(row);
  }
  return rows;
}

void BandedFlow::SolveParts(const GridCut& cut, const std::vector<int32_t>& begin,
                            uint8_t* scratch) {
  const std::size_t parts = begin.size() - 1;
  std::atomic<std::size_t> next{0};
  RunOnWorkers(std::min(solvers_.size(), parts), [&](std::size_t worker) {
    for (std::size_t i = next++; i < parts; i = next++) {
      GridCut part = cut;
      part.nodes = cut.nodes + begin[i];
      part.nodeCount = begin[i + 1] - begin[i];
      // The part's own residual totals pick its method.
      part.builtSource = part.builtSink = -1;
      part.neighboursPushed = false;
      if (part.nodeCount > 0) solvers_[worker]->Solve(part, scratch);
    }
  });
}

void BandedFlow::Run(GridCut& cut, uint8_t* scratch) {
  const std::vector<int32_t> rows = BandStarts(cut, threads_ * settings_.bandsPerThread);
  if (rows.empty()) return;
  const auto width = static_cast<std::size_t>(cut.width);
  // The first site at or after row `row`, and the closing and opening of the edges above it.
  const auto firstSiteOf = [&](int32_t row) {
    return static_cast<int32_t>(
        std::lower_bound(cut.nodes, cut.nodes + cut.nodeCount, row * cut.width) - cut.nodes);
  };
  // Per boundary, the edge bits of the row above it and of its own row as they were: opening it
  // sets back only the bits that closing it took, so boundaries on adjacent rows stay apart.
  savedEdges_.resize(rows.size() * 2 * width);
  for (std::size_t b = 0; b < rows.size(); ++b) {
    const std::size_t above = (static_cast<std::size_t>(rows[b]) - 1) * width;
    std::copy_n(cut.edges + above, 2 * width, savedEdges_.begin() + b * 2 * width);
  }
  const auto setEdges = [&](std::size_t b, bool open) {
    const std::size_t above = (static_cast<std::size_t>(rows[b]) - 1) * width;
    const uint8_t* saved = savedEdges_.data() + b * 2 * width;
    for (std::size_t x = 0; x < width; ++x) {
      uint8_t& up = cut.edges[above + width + x];
      uint8_t& down = cut.edges[above + x];
      if (open) {
        up = static_cast<uint8_t>(up | (saved[width + x] & Bit(kUp)));
        down = static_cast<uint8_t>(down | (saved[x] & Bit(kDown)));
      } else {
        up &= static_cast<uint8_t>(~Bit(kUp));
        down &= static_cast<uint8_t>(~Bit(kDown));
      }
    }
  };
  for (std::size_t b = 0; b < rows.size(); ++b) setEdges(b, false);

  // begin[i] is the first site of part i; open[i] tells which boundary starts part i + 1.
  std::vector<int32_t> begin{0};
  std::vector<std::size_t> boundary;
  for (std::size_t b = 0; b < rows.size(); ++b) {
    begin.push_back(firstSiteOf(rows[b]));
    boundary.push_back(b);
  }
  begin.push_back(cut.nodeCount);
  SolveParts(cut, begin, scratch);
  // Join neighbouring parts pairwise while more than two are left.
  while (begin.size() > 3) {
    std::vector<int32_t> joined{0};
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < boundary.size(); ++i) {
      if (i % 2 == 0) {
        setEdges(boundary[i], true);
      } else {
        joined.push_back(begin[i + 1]);
        kept.push_back(boundary[i]);
      }
    }
    joined.push_back(cut.nodeCount);
    begin = std::move(joined);
    boundary = std::move(kept);
    SolveParts(cut, begin, scratch);
  }
  for (const std::size_t b : boundary) setEdges(b, true);
}

}  // namespace tovrel
