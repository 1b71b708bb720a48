// tovrel: OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]
// Reads the original and the smoothed image, softens the smoothed image's over-sharp edges and
// writes the result, plus a grey map of the chosen blur levels when LableImg is given.
#include <tovrel/tovrel.h>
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

namespace {

constexpr int kFailure = 1;

// The run, with the progress line when standard error is a terminal; without one the run makes
// no progress calls at all. The line is gone by the time a failure is reported.
void RunWithProgressLine(const tovrel::cli::Arguments& arguments) {
  using tovrel::cli::ProgressLine;
  const auto start = ProgressLine::Clock::now();
  std::optional<ProgressLine> progressLine;
  tovrel::cli::RunHooks hooks;
  if (isatty(STDERR_FILENO) != 0) {
    progressLine.emplace(stderr, start,
                         tovrel::cli::ProgressDelay(std::getenv("TOVREL_PROGRESS_DELAY")));
    hooks.progress = [&progressLine](const tovrel::Progress& now) { progressLine->Update(now); };
    hooks.writing = [&progressLine] { progressLine->Show("writing the results"); };
  }
  tovrel::cli::RunTool(arguments, hooks);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<tovrel::cli::Arguments> arguments = tovrel::cli::ParseArguments(argc, argv);
  if (!arguments) {
    tovrel::cli::PrintUsage(stdout, argc > 0 ? argv[0] : nullptr);
    return 0;
  }
  try {
    // The image library runs on this thread alone; the labelling takes more threads only when
    // TOVREL_THREADS asks for them. Results do not depend on either.
    cv::setNumThreads(1);
    arguments->threads = tovrel::cli::ReadThreads(std::getenv("TOVREL_THREADS"));
    RunWithProgressLine(*arguments);
    return 0;
  } catch (...) {
    for (const std::string& line : tovrel::cli::Report(std::current_exception())) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    return kFailure;
  }
}
