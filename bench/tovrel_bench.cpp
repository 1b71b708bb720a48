// Times the three phases of the tool on the shared photographs and on growing crops of the
// largest one, each case in a child process of its own so that its peak memory is its own.
//
//   tovrel_bench [--data DIR] [--only NAME[,NAME...]] [--repeat N]
//   tovrel_bench --check [--data DIR]
//
// Prints a Markdown table: per phase the time and time per pixel, the ratio of the labelling to
// the first phase, the swap moves solved, the peak resident memory of the whole case, and the
// speed-up against the classic solver's labelling (DATA/classic/README.md) of our labelling and
// of our three phases together.
// --check instead compares the labels of LabelLevels with those of a plain reference driver
// (every move built from the energy alone and solved whole by the search-tree SearchTreeMaxflow,
// without the optimiser's own flow before its move solver) on a crop of every photograph for a
// spread of sigma and wtreg, and exits non-zero on any difference; the labels of the optimiser
// with each method the default may pick as its move solver must match too.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "blur_levels.h"
#include "ordered_search_tree_maxflow.h"
#include "phases.h"
#include "search_tree_maxflow.h"
#include "swap_optimizer.h"
#include "tuned_handover.h"

namespace {

struct Case {
  std::string name;
  std::string pair;
  int width = 0;  // 0: the whole photograph, else a top-left crop of width x height
  int height = 0;
};

struct Result {
  double megapixels = 0, buildMs = 0, labelMs = 0, composeMs = 0, peakMb = 0;
  int64_t moves = 0;
  int cycles = 0;
};

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

Result RunCase(const std::string& data, const Case& c, int repeat) {
  cv::Mat ori = cv::imread(data + "/pairs/" + c.pair + "/ori.png", cv::IMREAD_UNCHANGED);
  cv::Mat smooth = cv::imread(data + "/pairs/" + c.pair + "/smooth.png", cv::IMREAD_UNCHANGED);
  if (c.width > 0) {
    ori = ori(cv::Rect(0, 0, c.width, c.height)).clone();
    smooth = smooth(cv::Rect(0, 0, c.width, c.height)).clone();
  }
  const int levelCount = tovrel::LevelCount(3.0f);
  Result best;
  best.megapixels = ori.rows * ori.cols / 1e6;
  for (int run = 0; run < repeat; ++run) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    auto dataCost =
        std::make_unique<tovrel::CostVolume>(tovrel::BuildDataCosts(ori, smooth, levelCount));
    const auto t1 = Clock::now();
    auto smoothCost = tovrel::BuildSmoothCosts(levelCount, 4);
    const tovrel::Labelling labelling = tovrel::LabelLevels(*dataCost, smoothCost.get());
    dataCost.reset();  // as the tool does
    const auto t2 = Clock::now();
    cv::Mat adjusted = tovrel::ComposeAdjusted(smooth, labelling.levels, levelCount);
    cv::Mat labelMap = tovrel::LabelMap(labelling.levels, levelCount);
    const auto t3 = Clock::now();
    if (run == 0 || Milliseconds(t2 - t0) < best.buildMs + best.labelMs) {
      best.buildMs = Milliseconds(t1 - t0);
      best.labelMs = Milliseconds(t2 - t1);
      best.composeMs = Milliseconds(t3 - t2);
      best.moves = labelling.moves;
      best.cycles = labelling.cycles;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  best.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return best;
}

// The classic solver's labelling time in milliseconds for a case, from the table of
// DATA/classic/README.md ("large_12mp crop 1 MP" is its "large_12mp_crop_1MP"); 0 when the
// case is not there.
double ClassicLabellingMs(const std::string& data, const std::string& caseName) {
  std::string key = caseName;
  const size_t crop = key.find(" crop ");
  if (crop != std::string::npos) {
    std::string size = key.substr(crop + 6);
    size.erase(std::remove(size.begin(), size.end(), ' '), size.end());
    key = key.substr(0, crop) + "_crop_" + size;
  }
  std::ifstream in(data + "/classic/README.md");
  std::string line;
  while (std::getline(in, line)) {
    // | case | pixels | classic labelling | classic max-flow sum |
    std::vector<std::string> cells;
    std::stringstream row(line);
    std::string cell;
    while (std::getline(row, cell, '|')) cells.push_back(cell);
    if (cells.size() < 5) continue;
    std::stringstream name(cells[1]);
    std::string first;
    name >> first;
    if (first != key) continue;
    double seconds = 0;
    std::stringstream(cells[3]) >> seconds;
    return seconds * 1000.0;
  }
  return 0;
}

// Runs a case in a child process and reads its result back through a pipe.
bool RunIsolated(const std::string& data, const Case& c, int repeat, Result& result) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    Result r;
    try {
      r = RunCase(data, c, repeat);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(), error.what());
      _exit(1);
    }
    const ssize_t written = write(channel[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(channel[1]);
  const ssize_t got = read(channel[0], &result, sizeof result);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got == static_cast<ssize_t>(sizeof result) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::vector<Case> AllCases() {
  std::vector<Case> cases = {{"camera", "camera"},
                             {"coffee", "coffee"},
                             {"astronaut", "astronaut"},
                             {"large_12mp", "large_12mp"}};
  // Growing crops of the 12-megapixel photograph, 4:3, for the time-per-pixel curve.
  for (double megapixels : {0.25, 1.0, 3.0, 6.0}) {
    const int height = static_cast<int>(std::sqrt(megapixels * 1e6 * 3.0 / 4.0));
    const int width = height * 4 / 3;
    std::ostringstream name;
    name << "large_12mp crop " << megapixels << " MP";
    cases.push_back({name.str(), "large_12mp", width, height});
  }
  return cases;
}

// Labels of the swap optimiser with the given max-flow method.
std::vector<int32_t> SwapLabels(std::unique_ptr<tovrel::GridCutSolver> solver,
                                const int32_t* dataCost, const int32_t* smoothCost, int levelCount,
                                int rows, int cols) {
  tovrel::GCoptimizationGridGraph optimizer(cols, rows, levelCount);
  optimizer.SetMoveSolver(std::move(solver));
  optimizer.SetDataCosts(dataCost);
  optimizer.SetSmoothCosts(smoothCost);
  optimizer.Swap(2);
  std::vector<int32_t> labels(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int32_t s = 0; s < optimizer.SiteCount(); ++s) {
    labels[static_cast<size_t>(s)] = optimizer.Label(s);
  }
  return labels;
}

// The default's methods that it runs only on some grids or moves, each checked alone.
const std::function<std::unique_ptr<tovrel::GridCutSolver>()> kCheckedMethods[] = {
    [] { return std::make_unique<tovrel::TunedHandover>(0); },
    [] { return std::make_unique<tovrel::OrderedSearchTreeMaxflow>(); },
};

// The labels of a plain swap driver that shares nothing with the optimiser but the move solver:
// each move's cut built straight from the energy (a symmetric smooth table with a zero diagonal,
// as BuildSmoothCosts makes), solved whole by the search-tree max-flow, over the same cycles as
// Swap(2).
std::vector<int32_t> PlainSwapLabels(const int32_t* dataCost, const int32_t* smoothCost,
                                     int levelCount, int rows, int cols) {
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
        const size_t s = static_cast<size_t>(x + y * cols);
        e += dataCost[s * levels + static_cast<size_t>(f[s])];
        if (x + 1 < cols) e += v(f[s], f[s + 1]);
        if (y + 1 < rows) e += v(f[s], f[s + static_cast<size_t>(cols)]);
      }
    }
    return e;
  };
  tovrel::SearchTreeMaxflow solver;
  solver.Reserve(static_cast<int32_t>(n));
  std::vector<int32_t> nodes;
  std::vector<int64_t> terminal(n);
  std::vector<int32_t> arcs(4 * n);
  std::vector<uint8_t> edges(n), sinkSide(n);
  int64_t previous = energy();
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (int32_t alpha = 0; alpha + 1 < levelCount; ++alpha) {
      for (int32_t beta = levelCount - 1; beta > alpha; --beta) {
        const auto in = [&](size_t s) { return f[s] == alpha || f[s] == beta; };
        nodes.clear();
        for (size_t s = 0; s < n; ++s) {
          if (!in(s)) continue;
          nodes.push_back(static_cast<int32_t>(s));
          const int x = static_cast<int>(s % static_cast<size_t>(cols));
          const int y = static_cast<int>(s / static_cast<size_t>(cols));
          int64_t t = int64_t{dataCost[s * levels + static_cast<size_t>(beta)]} -
                      dataCost[s * levels + static_cast<size_t>(alpha)];
          edges[s] = 0;
          const bool exists[4] = {x > 0, x + 1 < cols, y > 0, y + 1 < rows};
          const long offsets[4] = {-1, 1, -cols, cols};
          for (int d = 0; d < 4; ++d) {
            arcs[s * 4 + static_cast<size_t>(d)] = 0;
            if (!exists[d]) continue;
            const auto u = static_cast<size_t>(static_cast<long>(s) + offsets[d]);
            if (!in(u)) {
              t += v(beta, f[u]) - v(alpha, f[u]);
            } else if (v(alpha, beta) > 0) {
              arcs[s * 4 + static_cast<size_t>(d)] = v(alpha, beta);
              edges[s] |= static_cast<uint8_t>(1u << d);
            }
          }
          terminal[s] = t;
        }
        if (nodes.empty()) continue;
        tovrel::GridCut cut;
        cut.width = cols;
        cut.height = rows;
        cut.nodes = nodes.data();
        cut.nodeCount = static_cast<int32_t>(nodes.size());
        cut.terminal = terminal.data();
        cut.arcs = arcs.data();
        cut.edges = edges.data();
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

// Returns the number of differing cases.
int CheckAgainstReference(const std::string& data) {
  constexpr int kCropWidth = 320, kCropHeight = 240;
  int differing = 0;
  for (const char* pair : {"camera", "coffee", "astronaut", "large_12mp"}) {
    const std::string dir = data + "/pairs/" + pair;
    const cv::Mat ori = cv::imread(dir + "/ori.png", cv::IMREAD_UNCHANGED);
    const cv::Mat smooth = cv::imread(dir + "/smooth.png", cv::IMREAD_UNCHANGED);
    if (ori.empty() || smooth.empty()) {
      std::printf("%s: cannot read the pair\n", pair);
      ++differing;
      continue;
    }
    // The centre holds more edges than a corner.
    const cv::Rect crop((ori.cols - kCropWidth) / 2, (ori.rows - kCropHeight) / 2, kCropWidth,
                        kCropHeight);
    const cv::Mat o = ori(crop).clone(), sm = smooth(crop).clone();
    for (const float sigma : {1.0f, 2.0f, 3.0f}) {
      const int levelCount = tovrel::LevelCount(sigma);
      const tovrel::CostVolume dataCost = tovrel::BuildDataCosts(o, sm, levelCount);
      for (const int wtreg : {0, 1, 4, 20, 1000}) {
        const auto smoothCost = tovrel::BuildSmoothCosts(levelCount, wtreg);
        const cv::Mat levels = tovrel::LabelLevels(dataCost, smoothCost.get()).levels;
        const std::vector<int32_t> expected =
            PlainSwapLabels(dataCost.Data(), smoothCost.get(), levelCount, sm.rows, sm.cols);
        // The default picks a method per move; each method it may pick is checked alone here.
        int64_t mismatches = 0;
        for (const auto& method : kCheckedMethods) {
          if (SwapLabels(method(), dataCost.Data(), smoothCost.get(), levelCount, sm.rows,
                         sm.cols) != expected) {
            ++mismatches;
          }
        }
        auto want = expected.begin();
        for (int y = 0; y < sm.rows; ++y) {
          for (int x = 0; x < sm.cols; ++x, ++want) {
            const int got =
                levels.type() == CV_8U ? levels.at<uchar>(y, x) : levels.at<int32_t>(y, x);
            if (got != *want) ++mismatches;
          }
        }
        std::printf("%s sigma %g wtreg %d: %s\n", pair, static_cast<double>(sigma), wtreg,
                    mismatches == 0 ? "identical" : "DIFFERENT");
        if (mismatches != 0) ++differing;
      }
    }
  }
  return differing;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = TOVREL_SHARED_DATA;
  std::string only;
  int repeat = 1;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (std::strcmp(argv[i], "--data") == 0) data = argv[i + 1];
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    ++i;
  }
  cv::setNumThreads(1);  // as the tool runs
  if (check) return CheckAgainstReference(data) == 0 ? 0 : 1;

  std::printf(
      "| case | MP | levels+costs ms | ns/px | labelling ms | ns/px | ratio | cycles | "
      "moves | composition ms | peak MB | B/px | classic labelling ms | labelling speed-up | "
      "three phases ms | speed-up of the three phases |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  int failures = 0;
  for (const Case& c : AllCases()) {
    if (!only.empty() && ("," + only + ",").find("," + c.pair + ",") == std::string::npos &&
        ("," + only + ",").find("," + c.name + ",") == std::string::npos) {
      continue;
    }
    Result r;
    if (!RunIsolated(data, c, repeat, r)) {
      std::printf("| %s | failed |\n", c.name.c_str());
      ++failures;
      continue;
    }
    const double pixels = r.megapixels * 1e6;
    std::printf("| %s | %.2f | %.1f | %.1f | %.1f | %.1f | %.1f | %d | %lld | %.1f | %.0f | %.1f |",
                c.name.c_str(), r.megapixels, r.buildMs, r.buildMs * 1e6 / pixels, r.labelMs,
                r.labelMs * 1e6 / pixels, r.labelMs / r.buildMs, r.cycles,
                static_cast<long long>(r.moves), r.composeMs, r.peakMb,
                r.peakMb * 1024 * 1024 / pixels);
    // The classic tool's run is at least its labelling, so the last column understates its
    // whole-run speed-up.
    const double classicMs = ClassicLabellingMs(data, c.name);
    const double phasesMs = r.buildMs + r.labelMs + r.composeMs;
    if (classicMs > 0) {
      std::printf(" %.0f | %.1fx | %.1f | %.1fx |\n", classicMs, classicMs / r.labelMs, phasesMs,
                  classicMs / phasesMs);
    } else {
      std::printf(" | | %.1f | |\n", phasesMs);
    }
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
