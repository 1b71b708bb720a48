/*
 * Checks how memory figures are read, how they are combined, and how a run that would not fit is
 * reported. The system's figures are passed in as text, so the results do not depend on the
 * machine running the tests. A figure that cannot be found is no value rather than zero, and an
 * unknown amount of memory does not refuse a run.
 */
#include "available_memory.h"

#include <gtest/gtest.h>
#include <tovrel/tovrel.h>

#include <string>

namespace tovrel {
namespace {

TEST(ParseMemAvailable, ReadsKibibytesAsBytes) {
  EXPECT_EQ(ParseMemAvailable("MemTotal:       24000000 kB\nMemFree:        1000 kB\n"
                              "MemAvailable:   2048 kB\nBuffers: 1 kB\n"),
            std::optional<std::size_t>(2048u * 1024u));
  EXPECT_FALSE(ParseMemAvailable("MemTotal: 1 kB\n").has_value());
  EXPECT_FALSE(ParseMemAvailable("").has_value());
}

TEST(AvailableMemory, TheLowerOfMemAvailableAndWhatTheCgroupLeaves) {
  const std::string meminfo = "MemTotal: 8000 kB\nMemAvailable: 4000 kB\n";  // 4,096,000 bytes
  // The cgroup leaves limit minus usage: 3000000 - 1000000 = 2000000, below the 4096000 of
  // meminfo. Usage past the limit must give 0, where an unsigned subtraction would wrap to a huge
  // figure.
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

TEST(MemoryShortfall, NamesTheSizeTheLevelsAndBothFigures) {
  const std::size_t needed = PeakWorkingMemory(400, 600, 3, 3.0f);
  // Having exactly the needed amount is enough; the empty string means no shortfall.
  EXPECT_EQ(MemoryShortfall(400, 600, 3, 3.0f, needed), "");
  EXPECT_EQ(MemoryShortfall(400, 600, 3, 3.0f, std::nullopt), "") << "unknown: not refused";
  // Adding one less than a MiB before the shift rounds up, so one byte over 5 MiB reads as 6. The
  // arguments give rows first, the message width first.
  EXPECT_EQ(MemoryShortfall(400, 600, 3, 3.0f, std::size_t{3} << 20),
            "600x400 pixels; with 10 blur levels the run needs about " +
                std::to_string((needed + (1u << 20) - 1) >> 20) +
                " MiB, but only 3 MiB are available");
  // The size in bytes exceeds 64 bits here, so words replace the figure.
  EXPECT_EQ(MemoryShortfall(1 << 30, 1 << 30, 3, 1e6f, std::size_t{1} << 40),
            "1073741824x1073741824 pixels; with 3000001 blur levels the run needs about more "
            "than all addressable memory, but only 1048576 MiB are available");
}

}  // namespace
}  // namespace tovrel
