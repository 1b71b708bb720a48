/*
 * Works out how many bytes a run may still take and words the refusal when its need is larger. The
 * kernel's text files are read, then parsed, and the smaller of the machine's and the cgroup's
 * headroom becomes the figure. An unknown figure stays an empty optional and counts as no
 * shortfall, so an empty string tells callers to go on.
 */
#include "available_memory.h"

#include <tovrel/tovrel.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tovrel {
namespace {

// A file that cannot be opened gives empty text, which the parsers turn into no value.
std::string FileText(const char* path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::optional<std::size_t> ParseNumber(const std::string& textOfFile) {
  std::istringstream text(textOfFile);
  unsigned long long value = 0;
  if (text >> value) return static_cast<std::size_t>(value);
  return std::nullopt;  // missing, or "max"
}

// Rounds up, so 1 byte reads as 1 MiB and 1048577 bytes as 2 MiB.
std::string Mebibytes(std::size_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace

std::optional<std::size_t> ParseMemAvailable(const std::string& meminfo) {
  std::istringstream lines(meminfo);
  std::string key;
  unsigned long long kib = 0;
  std::string unit;
  while (lines >> key >> kib) {
    // Drops the unit with the rest of the line; left in, it would be read as the next key, and the
    // name after it would fail as a number and end the loop.
    std::getline(lines, unit);
    if (key == "MemAvailable:") return static_cast<std::size_t>(kib) * 1024;
  }
  return std::nullopt;
}

std::optional<std::size_t> AvailableMemory() {
  return AvailableMemory(FileText("/proc/meminfo"), FileText("/sys/fs/cgroup/memory.max"),
                         FileText("/sys/fs/cgroup/memory.current"));
}

std::optional<std::size_t> AvailableMemory(const std::string& meminfo, const std::string& cgroupMax,
                                           const std::string& cgroupCurrent) {
  std::optional<std::size_t> available = ParseMemAvailable(meminfo);
  const auto limit = ParseNumber(cgroupMax);
  const auto used = ParseNumber(cgroupCurrent);
  if (limit && used) {
    // Usage can stand above the limit, and the unsigned difference would then wrap to a huge
    // number.
    const std::size_t left = *limit > *used ? *limit - *used : 0;
    if (!available || left < *available) available = left;
  }
  return available;
}

std::string WorkingMemoryShortfall(std::size_t needed, std::optional<std::size_t> available) {
  if (!available || needed <= *available) return "";
  // SIZE_MAX gets its own words because rounding it up in Mebibytes would wrap and print 0 MiB.
  return "the run needs about " +
         (needed == SIZE_MAX ? "more than all addressable memory" : Mebibytes(needed)) +
         ", but only " + Mebibytes(*available) + " are available";
}

std::string WorkingMemoryShortfall(std::size_t bytes) {
  return WorkingMemoryShortfall(bytes, AvailableMemory());
}

std::string MemoryShortfall(int rows, int cols, int channels, float sigma,
                            std::optional<std::size_t> available, int threads) {
  const std::string shortfall =
      WorkingMemoryShortfall(PeakWorkingMemory(rows, cols, channels, sigma, threads), available);
  if (shortfall.empty()) return "";
  return std::to_string(cols) + "x" + std::to_string(rows) + " pixels; with " +
         std::to_string(LevelCount(sigma)) + " blur levels " + shortfall;
}

std::string MemoryShortfall(int rows, int cols, int channels, float sigma) {
  return MemoryShortfall(rows, cols, channels, sigma, AvailableMemory());
}

std::string ThreadedMemoryShortfall(int rows, int cols, int channels, float sigma, int threads) {
  return MemoryShortfall(rows, cols, channels, sigma, AvailableMemory(), threads);
}

}  // namespace tovrel
