#include "commands.h"

#include <tovrel/tovrel.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "arguments.h"
#include "output_files.h"
#include "progress_line.h"
#include "run.h"
#include "smooth_run.h"

namespace tovrel::cli {
namespace {

constexpr int kFailure = 1;

// The run, with the progress line when standard error is a terminal; without one the run makes
// no progress calls at all. The line is gone by the time a failure is reported.
void RunWithProgressLine(const Arguments& arguments) {
  const auto start = ProgressLine::Clock::now();
  std::optional<ProgressLine> progressLine;
  RunHooks hooks;
  if (isatty(STDERR_FILENO) != 0) {
    progressLine.emplace(stderr, start, ProgressDelay(std::getenv("TOVREL_PROGRESS_DELAY")));
    hooks.progress = [&progressLine](const tovrel::Progress& now) { progressLine->Update(now); };
    hooks.writing = [&progressLine] { progressLine->Show("writing the results"); };
  }
  RunTool(arguments, hooks);
}

}  // namespace

int TovrelCommand(int argc, char** argv) {
  std::optional<Arguments> arguments = ParseArguments(argc, argv);
  if (!arguments) {
    PrintUsage(stdout, argc > 0 ? argv[0] : nullptr);
    return 0;
  }
  // The image library runs on this thread alone; results do not depend on it.
  cv::setNumThreads(1);
  UndoWritesOnSignals("tovrel");
  try {
    // The labelling takes more threads than this one only when TOVREL_THREADS asks for them.
    arguments->threads = ReadThreads(std::getenv("TOVREL_THREADS"));
    RunWithProgressLine(*arguments);
    return 0;
  } catch (...) {
    for (const std::string& line : Report(std::current_exception())) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    return kFailure;
  }
}

int TovrelSmoothCommand(int argc, char** argv) {
  const auto start = ProgressLine::Clock::now();
  SetProgramName("tovrel-smooth");
  std::optional<SmoothArguments> arguments = ParseSmoothArguments(argc, argv);
  if (!arguments) {
    PrintSmoothUsage(stdout, argc > 0 ? argv[0] : nullptr);
    return 0;
  }
  // The image library runs on this thread alone, as for tovrel; the result does not depend on it.
  cv::setNumThreads(1);
  UndoWritesOnSignals(ProgramName());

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
    // The channels are smoothed side by side only when TOVREL_THREADS asks for it.
    arguments->threads = ReadThreads(std::getenv("TOVREL_THREADS"));
    RunSmooth(*arguments, hooks);
    return 0;
  } catch (...) {
    if (progressLine) progressLine->Erase();
    for (const std::string& line : Report(std::current_exception(), ProgramName())) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    return kFailure;
  }
}

}  // namespace tovrel::cli
