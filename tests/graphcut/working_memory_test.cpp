// The optimiser's stated working bytes per site against what it really allocates. Every
// allocation of this program is counted while a counter is armed; on a grid whose arrays stay
// under the huge-page size, all of them go through operator new.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "swap_optimizer.h"
#include "test_problems.h"

namespace {

bool counting = false;
std::size_t counted = 0;

}  // namespace

void* operator new(std::size_t bytes) {
  if (counting) counted += bytes;
  if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*bytes*/) noexcept { std::free(block); }

namespace tovrel {
namespace {

TEST(WorkingMemory, StatedBytesPerSiteCoverTheOptimisersArrays) {
  constexpr int32_t kWidth = 120, kHeight = 100, kLabels = 10;
  constexpr std::size_t kSites = kWidth * kHeight;
  std::mt19937 rng(5);
  const std::vector<int32_t> data = testing::FieldData(rng, kWidth, kHeight, kLabels);
  const std::vector<int32_t> smooth = testing::QuadraticSmooth(kLabels, 4);

  counted = 0;
  counting = true;
  {
    GCoptimizationGridGraph optimizer(kWidth, kHeight, kLabels);
    optimizer.SetDataCosts(data.data());
    optimizer.SetSmoothCosts(smooth.data());
    optimizer.Swap(2);  // every per-site array is allocated by the first move
  }
  counting = false;
  const std::size_t stated = GCoptimization::WorkingBytesPerSite(kSites) * kSites;
  // Per-label tables and the solvers' small growing arrays come on top; they are small.
  EXPECT_GE(counted, stated);
  EXPECT_LE(counted, stated + 64 * 1024) << "stated " << stated;
}

}  // namespace
}  // namespace tovrel
