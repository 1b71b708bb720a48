/*
 * Feeds the progress line made-up times instead of the real clock, so that its delay, throttling
 * and elapsed text can be checked exactly, and reads back what it drew from a temporary file.
 */
#include "progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tovrel::cli {
namespace {

using std::chrono::milliseconds;
using Clock = ProgressLine::Clock;

// What the line wrote so far.
std::string Written(std::FILE* file) {
  std::fflush(file);
  std::string text;
  std::rewind(file);
  // Reading up to the end leaves the position there, so whatever the line draws next is appended.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

TEST(ProgressLine, WaitsForTheDelayThrottlesMovesAndErasesItself) {
  std::FILE* file = std::tmpfile();
  const Clock::time_point start{};
  const auto at = [start](int ms) { return start + milliseconds(ms); };
  {
    // Nothing is drawn before 1000 ms, and moves within one phase are drawn at least 250 ms apart.
    // The inner block ends the line's life before the final check, so its last erasure is
    // included.
    ProgressLine line(file, start, milliseconds(1000), milliseconds(250));
    line.Update({Phase::kLevels, 0, 90}, at(10));
    line.Update({Phase::kLabelling, 0, 90}, at(900));
    line.Update({Phase::kLabelling, 1, 90}, at(999));
    EXPECT_EQ(Written(file), "") << "nothing within the first second";

    line.Update({Phase::kLabelling, 2, 90}, at(1000));
    line.Update({Phase::kLabelling, 3, 90}, at(1100));    // too soon after the last drawing
    line.Update({Phase::kComposition, 0, 90}, at(1200));  // a new phase is drawn at once
    // Same phase and only 100 ms after the last drawing, so this is dropped.
    line.Update({Phase::kComposition, 0, 90}, at(1300));
    // 61.5 seconds is shown as 1m01s: fractions are cut off, not rounded.
    line.Show("writing the results", at(61500));
  }
  // The carriage return and the escape code go back to the first column and clear the line. The
  // final pair comes from the destructor.
  EXPECT_EQ(Written(file),
            "\r\033[Ktovrel: labelling, move 2 of at most 90, 1 s"
            "\r\033[Ktovrel: composing the result, 1 s"
            "\r\033[Ktovrel: writing the results, 1m01s"
            "\r\033[K");
  std::fclose(file);
}

TEST(ProgressLine, AnUnshownLineErasesNothing) {
  std::FILE* file = std::tmpfile();
  { ProgressLine line(file); }
  EXPECT_EQ(Written(file), "");
  std::fclose(file);
}

TEST(ProgressDelay, SecondsFromTheEnvironmentOrOneSecond) {
  EXPECT_EQ(ProgressDelay("0"), Clock::duration::zero());
  EXPECT_EQ(ProgressDelay("2.5"), milliseconds(2500));
  // The cast gives the list a single element type, and null stands for an unset variable. "1e9" is
  // a valid number yet falls back too, so large delays are refused as well as malformed ones.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "-1", "1s", "nan", "1e9"}) {
    EXPECT_EQ(ProgressDelay(unusable), milliseconds(1000)) << (unusable ? unusable : "(unset)");
  }
}

TEST(ElapsedText, SecondsThenMinutes) {
  EXPECT_EQ(ElapsedText(std::chrono::seconds(0)), "0 s");
  EXPECT_EQ(ElapsedText(std::chrono::seconds(59)), "59 s");
  // From one minute on, seconds are padded to two digits.
  EXPECT_EQ(ElapsedText(std::chrono::seconds(60)), "1m00s");
  EXPECT_EQ(ElapsedText(std::chrono::seconds(250)), "4m10s");
}

}  // namespace
}  // namespace tovrel::cli
