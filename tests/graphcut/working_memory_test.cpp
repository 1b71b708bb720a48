// The optimiser's stated working bytes per site against what it really holds at its peak. Every
// block this program allocates while a counter is armed is counted: the small ones through
// operator new, and the large ones (2 MiB and more, which large_memory.h takes from
// aligned_alloc with the huge-page alignment, and frees with free) through aligned_alloc and free
// of its own, which count the bytes asked for and hand the work to the C library.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "swap_optimizer.h"
#include "test_problems.h"

// AddressSanitizer brings its own allocator, which the C library's free must not see.
#if defined(__SANITIZE_ADDRESS__)
#define TOVREL_COUNTS_LARGE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVREL_COUNTS_LARGE_BLOCKS 0
#endif
#endif
#ifndef TOVREL_COUNTS_LARGE_BLOCKS
#define TOVREL_COUNTS_LARGE_BLOCKS 1
#endif

namespace {

bool counting = false;
std::size_t live = 0;  // bytes held by blocks allocated while counting
std::size_t peak = 0;

void Add(std::size_t bytes) {
  live += bytes;
  if (live > peak) peak = live;
}

void Remove(std::size_t bytes) { live -= bytes < live ? bytes : live; }

void Release(void* block) {
  if (block != nullptr && counting) Remove(malloc_usable_size(block));
  std::free(block);
}

// The large blocks handed out while counting, with the bytes asked for: the optimiser holds a
// few dozen at most.
struct LargeBlock {
  void* block = nullptr;
  std::size_t bytes = 0;
};
LargeBlock largeBlocks[256];

}  // namespace

void* operator new(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  if (counting) Add(malloc_usable_size(block));
  return block;
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t /*bytes*/) noexcept { Release(block); }

#if TOVREL_COUNTS_LARGE_BLOCKS
extern "C" void __libc_free(void* block);  // NOLINT: the C library's own free

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept {
  void* block = nullptr;
  if (posix_memalign(&block, alignment, bytes) != 0) return nullptr;
  if (counting) {
    for (LargeBlock& entry : largeBlocks) {
      if (entry.block != nullptr) continue;
      entry = {block, bytes};
      Add(bytes);
      break;
    }
  }
  return block;
}

extern "C" void free(void* block) noexcept {
  if (block != nullptr) {
    for (LargeBlock& entry : largeBlocks) {
      if (entry.block != block) continue;
      Remove(entry.bytes);
      entry = {};
      break;
    }
  }
  __libc_free(block);
}
#endif

namespace tovrel {
namespace {

TEST(WorkingMemory, StatedBytesPerSiteCoverTheOptimisersArrays) {
  // The small grid's arrays all stay under 2 MiB; the large one's widest take 2 and 4 MiB.
  const struct { int32_t width, height, labels; } grids[] = {{120, 100, 10}, {512, 512, 3}};
  for (const auto& grid : grids) {
    const auto sites = static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height);
    if (!TOVREL_COUNTS_LARGE_BLOCKS && sites * sizeof(int64_t) >= (std::size_t{2} << 20)) {
      std::printf("not counted under AddressSanitizer: the %dx%d grid's large blocks\n", grid.width,
                  grid.height);
      continue;
    }
    std::mt19937 rng(5);
    const std::vector<int32_t> data = testing::FieldData(rng, grid.width, grid.height, grid.labels);
    const std::vector<int32_t> smooth = testing::QuadraticSmooth(grid.labels, 4);

    live = peak = 0;
    counting = true;
    {
      GCoptimizationGridGraph optimizer(grid.width, grid.height, grid.labels);
      optimizer.SetDataCosts(data.data());
      optimizer.SetSmoothCosts(smooth.data());
      optimizer.Swap(2);  // every per-site array is allocated by the first move
    }
    counting = false;
    const std::size_t stated =
        GCoptimization::WorkingBytesPerSite(static_cast<int64_t>(sites)) * sites;
    // Per-label tables and the solvers' small growing arrays come on top; they are small. The
    // label site lists and the pull's work list are stated at the room they may take, and use
    // most of it at their peak.
    EXPECT_GE(peak, stated - stated / 16)
        << grid.width << "x" << grid.height << ", stated " << stated;
    EXPECT_LE(peak, stated + 64 * 1024)
        << grid.width << "x" << grid.height << ", stated " << stated;
    EXPECT_EQ(live, 0u) << "every block counted is freed";
  }
}

}  // namespace
}  // namespace tovrel
