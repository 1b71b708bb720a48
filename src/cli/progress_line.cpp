/*
 * Keeps one terminal line current while a run goes on. Update and Show both end in Draw, which
 * does nothing until the start delay has passed, then clears the line and prints status and
 * elapsed time without a newline, so that the next draw can cover it. The remembered phase, draw
 * time and shown flag decide whether Update redraws and whether Erase has a line to remove.
 */
#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "arguments.h"

namespace tovrel::cli {
namespace {

// Moves to the start of the line and clears it to the end.
constexpr const char* kClearLine = "\r\033[K";

std::string PhaseText(const Progress& progress) {
  switch (progress.phase) {
    case Phase::kLevels:
      return "building the blur levels and data costs";
    case Phase::kLabelling:
      return "labelling, move " + std::to_string(progress.move) + " of at most " +
             std::to_string(progress.maxMoves);
    case Phase::kComposition:
      return "composing the result";
  }
  return "";
}

// A line longer than the terminal would wrap, and the next redraw would no longer cover it.
std::string FitToWidth(std::FILE* terminal, std::string line) {
  // At 80 columns, a line of 80 bytes or more is cut to 79. When the width cannot be read, the
  // line stays whole.
  winsize size{};
  if (ioctl(fileno(terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
      line.size() >= size.ws_col) {
    line.resize(size.ws_col - 1u);
  }
  return line;
}

}  // namespace

ProgressLine::Clock::duration ProgressDelay(const char* text) {
  constexpr auto kDefault = std::chrono::seconds(1);
  if (text == nullptr || *text == '\0') return kDefault;
  char* end = nullptr;
  errno = 0;
  // The end pointer exposes trailing text: "1.5" is accepted, "2s" gets the default. The negated
  // comparison below also turns away NaN, which a plain seconds < 0.0 would let through.
  const double seconds = std::strtod(text, &end);
  // A day is far longer than any wait worth asking for, and keeps the duration in range.
  if (*end != '\0' || errno != 0 || !(seconds >= 0.0) || seconds > 86400.0) return kDefault;
  return std::chrono::duration_cast<ProgressLine::Clock::duration>(
      std::chrono::duration<double>(seconds));
}

std::string ElapsedText(std::chrono::seconds elapsed) {
  const long long seconds = elapsed.count();
  if (seconds < 60) return std::to_string(seconds) + " s";
  const std::string rest = std::to_string(seconds % 60);
  return std::to_string(seconds / 60) + "m" + (rest.size() < 2 ? "0" : "") + rest + "s";
}

ProgressLine::ProgressLine(std::FILE* terminal, Clock::time_point start, Clock::duration delay,
                           Clock::duration interval)
    : terminal_(terminal), start_(start), delay_(delay), interval_(interval) {}

void ProgressLine::Update(const Progress& progress, Clock::time_point now) {
  const int phase = static_cast<int>(progress.phase);
  const bool newPhase = phase != phase_;
  phase_ = phase;
  // Until something is drawn, shown_ is false and every call goes on to Draw, so the line appears
  // with the first call past the delay.
  if (!newPhase && shown_ && now - lastDrawn_ < interval_) return;
  Draw(PhaseText(progress), now);
}

void ProgressLine::Show(const std::string& status, Clock::time_point now) {
  // -1 stands for no phase, so a later Update counts as a new phase and skips the interval.
  phase_ = -1;
  Draw(status, now);
}

void ProgressLine::Draw(const std::string& status, Clock::time_point now) {
  if (now - start_ < delay_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
  const std::string line = FitToWidth(
      terminal_, std::string(ProgramName()) + ": " + status + ", " + ElapsedText(elapsed));
  std::fprintf(terminal_, "%s%s", kClearLine, line.c_str());
  std::fflush(terminal_);
  shown_ = true;
  lastDrawn_ = now;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  std::fputs(kClearLine, terminal_);
  std::fflush(terminal_);
  shown_ = false;
}

}  // namespace tovrel::cli
