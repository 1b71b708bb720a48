// The optimiser on grids large enough for the choices it makes by grid size only there: search
// trees with a work budget from 2^19 sites and none from 2^22, push-relabel handing hard moves
// over to pseudoflow from 2^20, no label site lists from 2^22. Its labels and energy must be
// those of the plain swap driver. A wrong cut from push-relabel on the larger grids, from
// pseudoflow after the handover, or a wrong label written back without site lists each fails
// here. (Trees that spend their budget and leave the move to push-relabel are checked move by
// move in move_test.cpp, and on the real photographs by the benchmark's exactness check.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "plain_swap.h"
#include "swap_optimizer.h"
#include "test_problems.h"

namespace tovrel {
namespace {

using testing::EnergyOf;
using testing::LabelsOf;
using testing::Problem;
using testing::Uniform;

constexpr int32_t kLabels = 6;
constexpr int32_t kWeight = 4;

int32_t Level(int32_t label) { return 255 * label / (kLabels - 1); }

// Cost of label l for a site whose value is `value`, on the tool's 0..765 scale.
int32_t CostOf(int32_t value, int32_t l) { return std::min(765, 3 * std::abs(value - Level(l))); }

// Costs whose moves differ in kind, as on photographs:
// - most sites are indifferent (equal costs for every label) but for a lattice of anchors held
//   to label 0 and sparse spots drawn to other labels, so the moves of label 0 against another
//   are grid-wide with terminal capacity at few sites, the source side ahead;
// - a band of dense noisy costs around a slow ramp, where many sites move and flow goes a short
//   way over many paths;
// - a band of faint noise, the labels' costs apart by a few units only, where smoothness
//   dominates and flow has to cross long distances: on the larger grid push-relabel hands some
//   of its moves over to pseudoflow.
Problem SpottedProblem(int32_t width, int32_t height, unsigned seed) {
  std::mt19937 rng(seed);
  Problem p;
  p.width = width;
  p.height = height;
  p.labels = kLabels;
  p.smooth = testing::QuadraticSmooth(kLabels, kWeight);
  const auto at = [&](int32_t x, int32_t y) {
    return p.data.begin() + (static_cast<ptrdiff_t>(y) * width + x) * kLabels;
  };
  p.data.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * kLabels, 200);
  // Anchors: one site in 16 holds to label 0, so that the indifferent sites stay there rather
  // than follow whichever label the spots favour on the whole.
  for (int32_t y = 0; y < height; y += 4) {
    for (int32_t x = 0; x < width; x += 4) {
      for (int32_t l = 1; l < kLabels; ++l) at(x, y)[l] = 765;
    }
  }
  // Spots: discs of radius 2 to 6, each drawn to a label other than 0.
  const int32_t spots = width * height / 16384;
  for (int32_t i = 0; i < spots; ++i) {
    const int32_t cx = Uniform(rng, 0, width - 1), cy = Uniform(rng, 0, height - 1);
    const int32_t r = Uniform(rng, 2, 6), target = Uniform(rng, 1, kLabels - 1);
    for (int32_t y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y) {
      for (int32_t x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
        for (int32_t l = 0; l < kLabels; ++l) at(x, y)[l] = CostOf(Level(target), l);
      }
    }
  }
  // The dense band, 320 x 96 sites at the left.
  for (int32_t y = height / 3; y < height / 3 + 96; ++y) {
    for (int32_t x = 0; x < 320; ++x) {
      const int32_t value = 255 * x / 320 + Uniform(rng, -60, 60);
      for (int32_t l = 0; l < kLabels; ++l) at(x, y)[l] = CostOf(value, l);
    }
  }
  // The faint band, 64 rows of up to 1024 sites at the right.
  for (int32_t y = height * 2 / 3; y < height * 2 / 3 + 64; ++y) {
    for (int32_t x = std::max(0, width - 1024); x < width; ++x) {
      for (int32_t l = 0; l < kLabels; ++l) at(x, y)[l] = 200 + Uniform(rng, 0, 6);
    }
  }
  return p;
}

// Runs two swap cycles and compares labels and energy with those of the plain swap driver.
void ExpectThePlainDriversLabels(GCoptimization& gc, const Problem& p) {
  const int64_t energy = gc.Swap(2);
  const std::vector<int32_t> expected =
      PlainSwapLabels(p.data.data(), p.smooth.data(), p.labels, p.height, p.width);
  const std::vector<int32_t> labels = LabelsOf(gc);
  const auto first = std::mismatch(labels.begin(), labels.end(), expected.begin()).first;
  ASSERT_TRUE(first == labels.end()) << "first differing site " << (first - labels.begin());
  EXPECT_EQ(energy, EnergyOf(p, expected));
}

struct LargeCase {
  std::string name;
  int32_t width, height;
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class LargeGridTest : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeGridTest, SameLabelsAndEnergyAsThePlainDriver) {
  const LargeCase& c = GetParam();
  const Problem p = SpottedProblem(c.width, c.height, 7);
  GCoptimizationGridGraph gc(p.width, p.height, p.labels);
  gc.SetDataCosts(p.data.data());
  gc.SetSmoothCosts(p.smooth.data());
  ExpectThePlainDriversLabels(gc, p);
}

// 1024 x 513 is just over 2^19 sites, 2048 x 2049 just over 2^22.
INSTANTIATE_TEST_SUITE_P(Grids, LargeGridTest,
                         ::testing::Values(LargeCase{"Over2To19", 1024, 513},
                                           LargeCase{"Over2To22", 2048, 2049}));

// Moves split into bands on several threads (BandedFlow) must give the same labels as one thread
// does. The small grid reaches the split through its settings: moves of a few hundred sites,
// bands of one row each where there are more bands than rows can hold apart, and threads left
// without a band.
struct BandedCase {
  std::string name;
  int threads;
  BandedFlow::Settings settings;
};
void PrintTo(const BandedCase& c, std::ostream* os) { *os << c.name; }

class BandedMoveTest : public ::testing::TestWithParam<BandedCase> {};

TEST_P(BandedMoveTest, SameLabelsAndEnergyAsThePlainDriver) {
  const BandedCase& c = GetParam();
  const Problem p = SpottedProblem(360, 240, 11);
  GCoptimizationGridGraph gc(p.width, p.height, p.labels);
  gc.SetDataCosts(p.data.data());
  gc.SetSmoothCosts(p.smooth.data());
  gc.SetThreads(c.threads, c.settings);
  ExpectThePlainDriversLabels(gc, p);
}

INSTANTIATE_TEST_SUITE_P(Threads, BandedMoveTest,
                         ::testing::Values(BandedCase{"TwoThreads", 2, {256, 2}},
                                           BandedCase{"ThreeThreads", 3, {256, 2}},
                                           BandedCase{"OneBandPerThread", 2, {256, 1}},
                                           BandedCase{"BandsOfOneRow", 4, {256, 120}},
                                           BandedCase{"MoreThreadsThanRows", 300, {256, 1}}));

}  // namespace
}  // namespace tovrel
