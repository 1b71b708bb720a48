// The optimiser's stated working bytes per site against what it really holds at its peak. Every
// block this program allocates while a counter is armed is counted: the small ones through
// operator new, and the large ones (2 MiB and more, which large_memory.h maps on their own and
// unmaps when freed) through mmap and munmap of its own, which count the bytes mapped and hand
// the work to the kernel.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "solver_settings.h"
#include "swap_optimizer.h"
#include "test_problems.h"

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

}  // namespace

void* operator new(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  if (counting) Add(malloc_usable_size(block));
  return block;
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t /*bytes*/) noexcept { Release(block); }

// Large blocks come straight from the kernel; these replace the C library's wrappers for this
// program, so that the bytes mapped and unmapped while counting are counted. A large block is
// mapped a huge page larger than asked and trimmed to a huge-page boundary at once, which always
// unmaps something: the peak is taken then, as pages never touched hold no memory.
extern "C" void* mmap(void* address, std::size_t bytes, int protection, int flags, int file,
                      off_t offset) noexcept {
  const long result = syscall(SYS_mmap, address, bytes, protection, flags, file, offset);
  if (result == -1) return MAP_FAILED;
  if (counting) live += bytes;
  return reinterpret_cast<void*>(result);
}

extern "C" int munmap(void* address, std::size_t bytes) noexcept {
  const long result = syscall(SYS_munmap, address, bytes);
  if (result == 0 && counting) {
    Remove(bytes);
    Add(0);
  }
  return static_cast<int>(result);
}

namespace tovrel {
namespace {

TEST(WorkingMemory, StatedBytesPerSiteCoverTheOptimisersArrays) {
  // The small grid's arrays all stay under 2 MiB; the large one's widest take 2 and 4 MiB. With
  // `asLargest`, the settings make the grid allocate as the largest grids do: no search trees,
  // no label site lists, the few kept flows.
  SolverSettings asLargest;
  asLargest.searchTreeSitesLimit = asLargest.listedSitesLimit = 0;
  asLargest.manyKeptFlowsSitesLimit = 0;
  const struct {
    int32_t width, height, labels;
    SolverSettings settings;
  } grids[] = {{120, 100, 10, {}}, {512, 512, 3, {}}, {120, 100, 10, asLargest}};
  for (const auto& grid : grids) {
    const auto sites = static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height);
    std::mt19937 rng(5);
    const std::vector<int32_t> data = testing::FieldData(rng, grid.width, grid.height, grid.labels);
    const std::vector<int32_t> smooth = testing::QuadraticSmooth(grid.labels, 4);

    live = peak = 0;
    counting = true;
    {
      GCoptimizationGridGraph optimizer(grid.width, grid.height, grid.labels);
      optimizer.SetDataCosts(data.data());
      optimizer.SetSmoothCosts(smooth.data());
      optimizer.SetSettings(grid.settings);
      optimizer.Swap(2);  // every per-site array is allocated by the first move
    }
    counting = false;
    const std::size_t arrays =
        GCoptimization::WorkingBytesPerSite(static_cast<int64_t>(sites), grid.settings) * sites;
    const std::size_t stated = GCoptimization::WorkingBytesPerSite(static_cast<int64_t>(sites),
                                                                   grid.labels, grid.settings) *
                               sites;
    // Per-label tables and the solvers' small growing arrays come on top; they are small. The
    // label site lists and the pull's work list are stated at the room they may take, and use
    // most of it at their peak. Flows are kept for as many pairs as the statement allows, when
    // that many moves need a max-flow method.
    EXPECT_GE(peak, arrays - arrays / 16)
        << grid.width << "x" << grid.height << ", stated " << arrays;
    EXPECT_LE(peak, stated + 64 * 1024)
        << grid.width << "x" << grid.height << ", stated " << stated;
    EXPECT_EQ(live, 0u) << "every block counted is freed";
  }
}

}  // namespace
}  // namespace tovrel
