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

std::optional<std::size_t> ReadNumber(const char* path) {
  std::istringstream text(FileText(path));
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
  while (lines >> key >> kib) {
    std::getline(lines, unit);
    if (key == "MemAvailable:") return static_cast<std::size_t>(kib) * 1024;
  }
  return std::nullopt;
}

std::optional<std::size_t> AvailableMemory() {
  std::optional<std::size_t> available = ParseMemAvailable(FileText("/proc/meminfo"));
  const auto limit = ReadNumber("/sys/fs/cgroup/memory.max");
  const auto used = ReadNumber("/sys/fs/cgroup/memory.current");
  if (limit && used) {
    const std::size_t left = *limit > *used ? *limit - *used : 0;
    if (!available || left < *available) available = left;
  }
  return available;
}

}  // namespace tovrel::cli
