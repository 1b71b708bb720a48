// How much memory a run may use, so that a run too large for the machine is refused up front
// instead of being ended by the kernel's out-of-memory killer halfway through. The public
// AvailableMemory and MemoryShortfall read the system's files; these take their texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tovrel {

// Available memory from the texts of /proc/meminfo and of the cgroup's memory.max and
// memory.current (empty when a file is missing; memory.max may say "max", no limit).
std::optional<std::size_t> AvailableMemory(const std::string& meminfo, const std::string& cgroupMax,
                                           const std::string& cgroupCurrent);

// MemAvailable in bytes from the text of /proc/meminfo.
std::optional<std::size_t> ParseMemAvailable(const std::string& meminfo);

// WorkingMemoryShortfall with `available` bytes at hand.
std::string WorkingMemoryShortfall(std::size_t needed, std::optional<std::size_t> available);

// MemoryShortfall with `available` bytes at hand, for a labelling on `threads` threads.
std::string MemoryShortfall(int rows, int cols, int channels, float sigma,
                            std::optional<std::size_t> available, int threads = 1);

}  // namespace tovrel
