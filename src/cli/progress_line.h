// The status line of a long run on a terminal: what the run is doing, the labelling's move count
// and the time so far, redrawn in place and erased when the run ends.
#pragma once

#include <tovrel/tovrel.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace tovrel::cli {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on `terminal`, but only once `delay` has passed since `start`, so that short runs show
  // nothing; move counts are redrawn at most once per `interval`, a new phase at once.
  explicit ProgressLine(std::FILE* terminal, Clock::time_point start = Clock::now(),
                        Clock::duration delay = std::chrono::seconds(1),
                        Clock::duration interval = std::chrono::milliseconds(250));
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { Erase(); }

  void Update(const Progress& progress, Clock::time_point now = Clock::now());
  // A status of the caller's own, such as writing the results; drawn like a new phase.
  void Show(const std::string& status, Clock::time_point now = Clock::now());
  // Removes the line, leaving the cursor where the line began.
  void Erase();

 private:
  void Draw(const std::string& status, Clock::time_point now);

  std::FILE* terminal_;
  Clock::time_point start_;
  Clock::duration delay_;
  Clock::duration interval_;
  Clock::time_point lastDrawn_{};
  bool shown_ = false;
  int phase_ = -1;
};

// The delay before the line first shows, from the text of TOVREL_PROGRESS_DELAY: seconds, a
// decimal number of 0 or more. One second when there is no text or it is not such a number.
ProgressLine::Clock::duration ProgressDelay(const char* text);

// "42 s" below a minute, "4m05s" above.
std::string ElapsedText(std::chrono::seconds elapsed);

}  // namespace tovrel::cli
