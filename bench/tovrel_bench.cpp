// Times the three phases of the tool on the shared photographs and on growing crops of the
// largest one, each case in a child process of its own so that its peak memory is its own.
//
//   tovrel_bench [--data DIR] [--only NAME[,NAME...]] [--large] [--repeat N]
//   tovrel_bench --check [--data DIR]
//
// Prints a Markdown table: per phase the processor time and time per pixel, the ratio of the
// labelling to the first phase, the swap moves solved, the peak resident memory of the whole case
// and the three phases' sum. Classic times on file come from another machine and are no divisor;
// scripts/speed_vs_baseline.sh times whole runs against the baseline build instead. The
// 4-megapixel camera photographs (large_real_*) take minutes each: they run only with
// --large or when --only names them.
// --check instead compares the labels of LabelLevels with those of the plain swap driver
// (PlainSwapLabels: every move built from the energy alone and solved whole by search trees,
// without the optimiser's own flow before its move solver) on a crop of every photograph for a
// spread of sigma and wtreg, and at the default sigma and wtreg on whole labellings from 1 to 6
// megapixels (WholeChecks) at 1, 2 and on the largest 3 threads; prints every case checked and
// exits non-zero on any difference. On the crops the labels of the optimiser with each method
// the default may pick as its move solver must match too.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "blur_levels.h"
#include "ordered_search_tree_maxflow.h"
#include "phases.h"
#include "plain_swap.h"
#include "swap_optimizer.h"
#include "thread_time.h"
#include "tuned_handover.h"

namespace {

struct Case {
  std::string name;
  std::string pair;
  int width = 0;  // 0: the whole photograph, else a top-left crop of width x height
  int height = 0;
  bool large = false;  // run only with --large or when named
};

// The camera photographs reduced to 1 megapixel.
const char* const kRealPhotos[] = {"real_path_1280", "real_eveningglow_1280",
                                   "real_colorfulcups_1280", "real_kite_1280",
                                   "real_fallenleaf_1280"};
// The same photographs as shot, 2560 x 1600.
const char* const kLargeRealPhotos[] = {"large_real_path", "large_real_eveningglow",
                                        "large_real_colorfulcups", "large_real_kite",
                                        "large_real_fallenleaf"};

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
    const double t0 = ThreadMilliseconds();
    auto dataCost =
        std::make_unique<tovrel::CostVolume>(tovrel::BuildDataCosts(ori, smooth, levelCount));
    const double t1 = ThreadMilliseconds();
    auto smoothCost = tovrel::BuildSmoothCosts(levelCount, 4);
    const tovrel::Labelling labelling = tovrel::LabelLevels(*dataCost, smoothCost.get());
    dataCost.reset();  // as the tool does
    const double t2 = ThreadMilliseconds();
    cv::Mat adjusted = tovrel::ComposeAdjusted(smooth, labelling.levels, levelCount);
    cv::Mat labelMap = tovrel::LabelMap(labelling.levels, levelCount);
    const double t3 = ThreadMilliseconds();
    if (run == 0 || t2 - t0 < best.buildMs + best.labelMs) {
      best.buildMs = t1 - t0;
      best.labelMs = t2 - t1;
      best.composeMs = t3 - t2;
      best.moves = labelling.moves;
      best.cycles = labelling.cycles;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  best.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return best;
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
  std::vector<Case> cases = {
      {"camera", "camera"}, {"coffee", "coffee"}, {"astronaut", "astronaut"}};
  for (const char* pair : kRealPhotos) cases.push_back({pair, pair});
  cases.push_back({"large_12mp", "large_12mp"});
  // Growing crops of the 12-megapixel photograph, 4:3, for the time-per-pixel curve.
  for (double megapixels : {0.25, 1.0, 3.0, 6.0}) {
    const int height = static_cast<int>(std::sqrt(megapixels * 1e6 * 3.0 / 4.0));
    const int width = height * 4 / 3;
    std::ostringstream name;
    name << "large_12mp crop " << megapixels << " MP";
    cases.push_back({name.str(), "large_12mp", width, height});
  }
  for (const char* pair : kLargeRealPhotos) cases.push_back({pair, pair, 0, 0, true});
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

// Sites whose level differs from the expected label, in row order.
int64_t Mismatches(const cv::Mat& levels, const std::vector<int32_t>& expected) {
  int64_t mismatches = 0;
  auto want = expected.begin();
  for (int y = 0; y < levels.rows; ++y) {
    for (int x = 0; x < levels.cols; ++x, ++want) {
      const int got = levels.type() == CV_8U ? levels.at<uchar>(y, x) : levels.at<int32_t>(y, x);
      if (got != *want) ++mismatches;
    }
  }
  return mismatches;
}

bool ReadPair(const std::string& data, const char* pair, cv::Mat& ori, cv::Mat& smooth) {
  const std::string dir = data + "/pairs/" + pair;
  ori = cv::imread(dir + "/ori.png", cv::IMREAD_UNCHANGED);
  smooth = cv::imread(dir + "/smooth.png", cv::IMREAD_UNCHANGED);
  if (!ori.empty() && !smooth.empty()) return true;
  std::printf("%s: cannot read the pair\n", pair);
  return false;
}

// A labelling at the default sigma and wtreg of a whole photograph or of a centre crop of it,
// made at each thread count and compared with the plain driver's.
struct WholeCheck {
  std::string pair;
  int width, height;  // 0 x 0: the whole photograph
  std::vector<int> threads;
};

// Grids on either side of the sizes where the optimiser changes its ways (move_policy.h): the
// 1-megapixel photographs (under 2^20 sites); 1.1 M sites (2^20 to 2^21: push-relabel hands hard
// moves to pseudoflow, flows kept for many pairs); 4.1 M sites (2^21 to 2^22: budgeted search
// trees, then push-relabel, then pseudoflow, flows kept for few pairs); and a whole 6-megapixel
// photograph (over 2^22: no search trees, no site lists), at 3 threads too (more than the CI
// machine's cores).
std::vector<WholeCheck> WholeChecks() {
  std::vector<WholeCheck> checks;
  for (const char* pair : kRealPhotos) checks.push_back({pair, 0, 0, {1, 2}});
  checks.push_back({"large_real_kite", 1280, 860, {1, 2}});
  checks.push_back({"large_real_picos", 2560, 1600, {1, 2}});
  checks.push_back({"large_real_life", 0, 0, {1, 2, 3}});
  return checks;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return Milliseconds(std::chrono::steady_clock::now() - start) / 1000.0;
}

// Prints a line for the case and one per thread count; returns whether every labelling matched.
bool CheckWhole(const std::string& data, const WholeCheck& check) {
  cv::Mat ori, smooth;
  if (!ReadPair(data, check.pair.c_str(), ori, smooth)) return false;
  if (check.width > 0) {
    const cv::Rect crop((ori.cols - check.width) / 2, (ori.rows - check.height) / 2, check.width,
                        check.height);
    ori = ori(crop).clone();
    smooth = smooth(crop).clone();
  }
  const int levelCount = tovrel::LevelCount(3.0f);
  const tovrel::CostVolume dataCost = tovrel::BuildDataCosts(ori, smooth, levelCount);
  const auto smoothCost = tovrel::BuildSmoothCosts(levelCount, 4);
  auto start = std::chrono::steady_clock::now();
  const std::vector<int32_t> expected =
      tovrel::PlainSwapLabels(dataCost.Data(), smoothCost.get(), levelCount, ori.rows, ori.cols);
  std::printf("%s %s%dx%d (%.2f M sites) sigma 3 wtreg 4: plain driver %.1f s\n",
              check.pair.c_str(), check.width > 0 ? "centre " : "", ori.cols, ori.rows,
              ori.rows * ori.cols / 1e6, SecondsSince(start));
  bool same = true;
  for (const int threads : check.threads) {
    start = std::chrono::steady_clock::now();
    const cv::Mat levels = tovrel::LabelLevels(dataCost, smoothCost.get(), {}, threads).levels;
    const int64_t mismatches = Mismatches(levels, expected);
    std::printf("  %d thread%s: %s (%.1f s)\n", threads, threads == 1 ? "" : "s",
                mismatches == 0 ? "identical" : "DIFFERENT", SecondsSince(start));
    std::fflush(stdout);
    same = same && mismatches == 0;
  }
  return same;
}

// Returns the number of differing cases.
int CheckAgainstReference(const std::string& data) {
  constexpr int kCropWidth = 320, kCropHeight = 240;
  std::vector<const char*> pairs = {"camera", "coffee", "astronaut", "large_12mp"};
  pairs.insert(pairs.end(), std::begin(kRealPhotos), std::end(kRealPhotos));
  int differing = 0;
  for (const char* pair : pairs) {
    cv::Mat ori, smooth;
    if (!ReadPair(data, pair, ori, smooth)) {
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
        const std::vector<int32_t> expected = tovrel::PlainSwapLabels(
            dataCost.Data(), smoothCost.get(), levelCount, sm.rows, sm.cols);
        // The default picks a method per move; each method it may pick is checked alone here.
        int64_t mismatches = Mismatches(levels, expected);
        for (const auto& method : kCheckedMethods) {
          if (SwapLabels(method(), dataCost.Data(), smoothCost.get(), levelCount, sm.rows,
                         sm.cols) != expected) {
            ++mismatches;
          }
        }
        std::printf("%s sigma %g wtreg %d: %s\n", pair, static_cast<double>(sigma), wtreg,
                    mismatches == 0 ? "identical" : "DIFFERENT");
        if (mismatches != 0) ++differing;
      }
    }
    std::fflush(stdout);
  }
  for (const WholeCheck& check : WholeChecks()) {
    if (!CheckWhole(data, check)) ++differing;
  }
  return differing;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = TOVREL_SHARED_DATA;
  std::string only;
  int repeat = 1;
  bool check = false, large = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
      continue;
    }
    if (std::strcmp(argv[i], "--large") == 0) {
      large = true;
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
      "moves | composition ms | peak MB | B/px | three phases ms |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  int failures = 0;
  for (const Case& c : AllCases()) {
    const bool named = ("," + only + ",").find("," + c.pair + ",") != std::string::npos ||
                       ("," + only + ",").find("," + c.name + ",") != std::string::npos;
    if (only.empty() ? c.large && !large : !named) continue;
    Result r;
    if (!RunIsolated(data, c, repeat, r)) {
      std::printf("| %s | failed |\n", c.name.c_str());
      ++failures;
      continue;
    }
    const double pixels = r.megapixels * 1e6;
    std::printf(
        "| %s | %.2f | %.1f | %.1f | %.1f | %.1f | %.1f | %d | %lld | %.1f | %.0f | %.1f | %.1f "
        "|\n",
        c.name.c_str(), r.megapixels, r.buildMs, r.buildMs * 1e6 / pixels, r.labelMs,
        r.labelMs * 1e6 / pixels, r.labelMs / r.buildMs, r.cycles, static_cast<long long>(r.moves),
        r.composeMs, r.peakMb, r.peakMb * 1024 * 1024 / pixels,
        r.buildMs + r.labelMs + r.composeMs);
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
