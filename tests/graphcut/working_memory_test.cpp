// The optimiser's stated working bytes per site against what it really holds at its peak. Every
// allocation and release of this program is counted while a counter is armed; on a grid whose
// arrays stay under the huge-page size, all of them go through operator new.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "swap_optimizer.h"
#include "test_problems.h"

namespace {

bool counting = false;
std::size_t live = 0;  // bytes held by blocks allocated while counting
std::size_t peak = 0;

void Release(void* block) {
  if (block != nullptr && counting) {
    const std::size_t bytes = malloc_usable_size(block);
    live -= bytes < live ? bytes : live;
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  if (counting) {
    live += malloc_usable_size(block);
    if (live > peak) peak = live;
  }
  return block;
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t /*bytes*/) noexcept { Release(block); }

namespace tovrel {
namespace {

TEST(WorkingMemory, StatedBytesPerSiteCoverTheOptimisersArrays) {
  constexpr int32_t kWidth = 120, kHeight = 100, kLabels = 10;
  constexpr std::size_t kSites = kWidth * kHeight;
  std::mt19937 rng(5);
  const std::vector<int32_t> data = testing::FieldData(rng, kWidth, kHeight, kLabels);
  const std::vector<int32_t> smooth = testing::QuadraticSmooth(kLabels, 4);

  live = peak = 0;
  counting = true;
  {
    GCoptimizationGridGraph optimizer(kWidth, kHeight, kLabels);
    optimizer.SetDataCosts(data.data());
    optimizer.SetSmoothCosts(smooth.data());
    optimizer.Swap(2);  // every per-site array is allocated by the first move
  }
  counting = false;
  const std::size_t stated = GCoptimization::WorkingBytesPerSite(kSites) * kSites;
  // Per-label tables and the solvers' small growing arrays come on top; they are small. The
  // label site lists and the pull's work list are stated at the room they may take, and use
  // most of it at their peak.
  EXPECT_GE(peak, stated - stated / 16) << "stated " << stated;
  EXPECT_LE(peak, stated + 64 * 1024) << "stated " << stated;
}

}  // namespace
}  // namespace tovrel
