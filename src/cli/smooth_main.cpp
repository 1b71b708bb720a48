// tovrel-smooth: IN OUT [lambda] [kappa]
// Smooths a photo by L0 gradient minimisation and writes the result, the SmoothImg that tovrel
// takes beside the photo. Reads, checks and writes files as tovrel does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "arguments.h"
#include "progress_line.h"
#include "run.h"
#include "smooth_run.h"

int main(int argc, char** argv) {
  using namespace tovrel::cli;
  const auto start = ProgressLine::Clock::now();
  SetProgramName("tovrel-smooth");
  const std::optional<SmoothArguments> arguments = ParseSmoothArguments(argc, argv);
  if (!arguments) {
    PrintSmoothUsage(stdout, argc > 0 ? argv[0] : nullptr);
    return 0;
  }
  // One thread, as for tovrel; the result does not depend on it.
  cv::setNumThreads(1);

  SmoothHooks hooks;
  // Only a terminal gets the progress line; without one the run makes no progress calls at all.
  std::optional<ProgressLine> progressLine;
  if (isatty(STDERR_FILENO) != 0) {
    progressLine.emplace(stderr, start, ProgressDelay(std::getenv("TOVREL_PROGRESS_DELAY")));
    hooks.progress = [&progressLine](int round, int rounds) {
      progressLine->Show("smoothing, round " + std::to_string(round) + " of " +
                         std::to_string(rounds));
    };
    hooks.writing = [&progressLine] { progressLine->Show("writing the result"); };
  }
  try {
    RunSmooth(*arguments, hooks);
    return 0;
  } catch (...) {
    if (progressLine) progressLine->Erase();
    for (const std::string& line : Report(std::current_exception(), ProgramName())) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    return 1;
  }
}
