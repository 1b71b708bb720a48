// Storage for the per-pixel arrays (costs, labels, the moves' residual graphs). Blocks of 2 MiB
// and more are aligned to 2 MiB and, on Linux, marked for transparent huge pages before they are
// first touched: filling them then takes 512 times fewer page faults, and the max-flow's
// scattered accesses over hundreds of megabytes miss the address translation cache far less.
// The mark is advice only; where huge pages are off the memory is ordinary memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tovrel {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Callers check that `bytes` leaves room for two more huge pages.
inline std::size_t HugePageMultiple(std::size_t bytes) noexcept {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

inline void CheckLargeSize(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePageBytes) {
    throw std::bad_array_new_length();
  }
}

#ifdef __linux__
// Large blocks are mapped on their own rather than taken from the heap, so that freeing one
// always gives its memory back. From the heap, a freed block of a few megabytes raises the
// allocator's threshold for mapping blocks separately, and the optimiser's label lists, which are
// replaced as they shrink and grow, would then leave holes that keep the process's peak climbing.
inline void* AllocateLarge(std::size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  CheckLargeSize(bytes);
  const std::size_t rounded = HugePageMultiple(bytes);
  // A huge page more than needed, then the ends cut off, so that the block starts on a boundary.
  const std::size_t mapped = rounded + kHugePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::size_t tail = start + mapped - (aligned + rounded);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + rounded), tail);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

inline void FreeLarge(void* block, std::size_t bytes) noexcept {
  if (bytes < kHugePageBytes) {
    ::operator delete(block);
  } else {
    munmap(block, HugePageMultiple(bytes));
  }
}
#else
inline void* AllocateLarge(std::size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  CheckLargeSize(bytes);
  void* block = std::aligned_alloc(kHugePageBytes, HugePageMultiple(bytes));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

inline void FreeLarge(void* block, std::size_t bytes) noexcept {
  if (bytes < kHugePageBytes) {
    ::operator delete(block);
  } else {
    std::free(block);
  }
}
#endif

template <class T>
T* AllocateLargeArray(std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
    throw std::bad_array_new_length();
  }
  return static_cast<T*>(AllocateLarge(count * sizeof(T)));
}

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  explicit LargeAllocator(const LargeAllocator<U>& /*other*/) noexcept {}
  T* allocate(std::size_t count) { return AllocateLargeArray<T>(count); }
  void deallocate(T* block, std::size_t count) noexcept { FreeLarge(block, count * sizeof(T)); }
};
template <class T, class U>
bool operator==(const LargeAllocator<T>& /*a*/, const LargeAllocator<U>& /*b*/) {
  return true;
}
template <class T, class U>
bool operator!=(const LargeAllocator<T>& /*a*/, const LargeAllocator<U>& /*b*/) {
  return false;
}

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// An uninitialised array of trivially destructible elements that remembers its size for freeing.
template <class T>
class LargeDeleter {
 public:
  LargeDeleter() = default;
  explicit LargeDeleter(std::size_t count) : count_(count) {}
  void operator()(T* block) const noexcept { FreeLarge(block, count_ * sizeof(T)); }

 private:
  std::size_t count_ = 0;
};
template <class T>
using LargeArray = std::unique_ptr<T[], LargeDeleter<T>>;

template <class T>
LargeArray<T> MakeLargeArray(std::size_t count) {
  return LargeArray<T>(AllocateLargeArray<T>(count), LargeDeleter<T>(count));
}

}  // namespace tovrel
