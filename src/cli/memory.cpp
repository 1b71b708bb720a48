/*
 * Works out how many bytes this process can still get on Linux. The kernel's text files are read
 * whole and parsed separately, so the arithmetic also runs on texts handed in. A source that is
 * missing or does not parse gives nothing and leaves the other to decide.
 */
#include "memory.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace tovrel::cli {
namespace {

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

}  // namespace

std::optional<std::size_t> ParseMemAvailable(const std::string& meminfo) {
  std::istringstream lines(meminfo);
  std::string key;
  unsigned long long kib = 0;
  std::string unit;
  // Each pass takes a key and a number and drops the rest of the line; a line without a number
  // ends the search. "MemAvailable: 2048 kB" gives 2097152.
  while (lines >> key >> kib) {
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
    // Usage above the limit leaves 0, as the unsigned subtraction would wrap.
    const std::size_t left = *limit > *used ? *limit - *used : 0;
    if (!available || left < *available) available = left;
  }
  return available;
}

}  // namespace tovrel::cli
