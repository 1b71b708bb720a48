/*
 * Checks how available memory is worked out from the text of the Linux memory files, passed in as
 * strings so that the results do not depend on the machine.
 */
#include "memory.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel::cli {
namespace {

TEST(ParseMemAvailable, ReadsKibibytesAsBytes) {
  EXPECT_EQ(ParseMemAvailable("MemTotal:       24000000 kB\nMemFree:        1000 kB\n"
                              "MemAvailable:   2048 kB\nBuffers: 1 kB\n"),
            std::optional<std::size_t>(2048u * 1024u));
  // Without a MemAvailable line there is no value at all, rather than zero or the total.
  EXPECT_FALSE(ParseMemAvailable("MemTotal: 1 kB\n").has_value());
  EXPECT_FALSE(ParseMemAvailable("").has_value());
}

TEST(AvailableMemory, TheLowerOfMemAvailableAndWhatTheCgroupLeaves) {
  const std::string meminfo = "MemTotal: 8000 kB\nMemAvailable: 4000 kB\n";  // 4,096,000 bytes
  // The cgroup leaves its limit minus its usage, in bytes: 3000000 - 1000000 = 2000000. Usage past
  // the limit gives 0 instead of wrapping round, and "max" or a missing usage takes the cgroup out
  // of the comparison.
  const struct {
    const char* name;
    std::string meminfo, cgroupMax, cgroupCurrent;
    std::optional<std::size_t> expected;
  } cases[] = {
      {"meminfo alone", meminfo, "", "", 4096000},
      {"cgroup leaves less", meminfo, "3000000\n", "1000000\n", 2000000},
      {"cgroup leaves more", meminfo, "9000000\n", "1000000\n", 4096000},
      {"no cgroup limit", meminfo, "max\n", "1000000\n", 4096000},
      {"cgroup usage past its limit", meminfo, "3000000\n", "3500000\n", 0},
      {"cgroup alone", "", "3000000\n", "1000000\n", 2000000},
      {"cgroup limit without usage", meminfo, "3000000\n", "", 4096000},
      {"nothing readable", "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AvailableMemory(c.meminfo, c.cgroupMax, c.cgroupCurrent), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tovrel::cli
