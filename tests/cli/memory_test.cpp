#include "memory.h"

#include <gtest/gtest.h>

namespace tovrel::cli {
namespace {

TEST(ParseMemAvailable, ReadsKibibytesAsBytes) {
  EXPECT_EQ(ParseMemAvailable("MemTotal:       24000000 kB\nMemFree:        1000 kB\n"
                              "MemAvailable:   2048 kB\nBuffers: 1 kB\n"),
            std::optional<std::size_t>(2048u * 1024u));
  EXPECT_FALSE(ParseMemAvailable("MemTotal: 1 kB\n").has_value());
  EXPECT_FALSE(ParseMemAvailable("").has_value());
  EXPECT_TRUE(AvailableMemory().has_value());  // this machine has /proc/meminfo
}

}  // namespace
}  // namespace tovrel::cli
