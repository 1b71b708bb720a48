// How much memory a run may use, so that a run too large for the machine is refused up front
// instead of being ended by the kernel's out-of-memory killer halfway through.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tovrel::cli {

// Bytes the system can still give this process: MemAvailable of /proc/meminfo, lowered to what a
// cgroup memory limit leaves. Nothing when neither can be read.
std::optional<std::size_t> AvailableMemory();

// The same from the texts of /proc/meminfo and of the cgroup's memory.max and memory.current
// (empty when a file is missing; memory.max may say "max", no limit).
std::optional<std::size_t> AvailableMemory(const std::string& meminfo, const std::string& cgroupMax,
                                           const std::string& cgroupCurrent);

// MemAvailable in bytes from the text of /proc/meminfo.
std::optional<std::size_t> ParseMemAvailable(const std::string& meminfo);

}  // namespace tovrel::cli
