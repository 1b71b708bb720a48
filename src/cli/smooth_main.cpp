// tovrel-smooth: IN OUT [lambda] [kappa]
// Smooths a photo by L0 gradient minimisation and writes the result, the SmoothImg that tovrel
// takes beside the photo. Reads, checks and writes files as tovrel does.
#include <tovrel/tovrel.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "arguments.h"
#include "image_files.h"
#include "l0_smooth.h"
#include "output_files.h"
#include "progress_line.h"

namespace {

using tovrel::cli::FileName;
using tovrel::cli::SmoothArguments;
using tovrel::cli::ToolError;

constexpr int kFailure = 1;

int Fail(const std::string& message, const std::string& followingLine = {}) {
  std::fprintf(stderr, "%s: %s\n", tovrel::cli::ProgramName(), message.c_str());
  if (!followingLine.empty()) std::fprintf(stderr, "%s\n", followingLine.c_str());
  return kFailure;
}

// What the image reader and tovrel's checks let through but the smoothing cannot take.
void RefuseSignedSamples(const SmoothArguments& arguments, const cv::Mat& image) {
  if (image.depth() == CV_8S) {
    throw ToolError(FileName("IN", arguments.inPath) +
                    " has 8-bit signed samples; only unsigned samples are supported");
  }
}

void RefuseRunsTooLargeForMemory(const SmoothArguments& arguments, const cv::Mat& image) {
  const std::size_t needed = tovrel::L0PeakMemory(image.rows, image.cols, image.channels());
  const std::string shortfall = tovrel::WorkingMemoryShortfall(needed);
  if (!shortfall.empty()) {
    throw ToolError(FileName("IN", arguments.inPath) + " is " + std::to_string(image.cols) + "x" +
                    std::to_string(image.rows) + " pixels; " + shortfall);
  }
}

int Run(const SmoothArguments& arguments) {
  using namespace tovrel::cli;
  const auto start = ProgressLine::Clock::now();
  for (const std::string& warning : arguments.warnings) {
    std::fprintf(stderr, "tovrel-smooth: warning: %s\n", warning.c_str());
  }
  // Weights that cannot be used are refused before any file is touched.
  const std::string fault = tovrel::L0SettingsFault(arguments.lambda, arguments.kappa);
  if (!fault.empty()) throw ToolError(fault);
  CheckOutput("OUT", arguments.outPath);

  const cv::Mat image = ReadImage("IN", arguments.inPath);
  CheckImage("IN", arguments.inPath, image);
  RefuseSignedSamples(arguments, image);
  CheckEncodable(FileName("OUT", arguments.outPath), arguments.outPath, image.type(), image.size());
  RefuseRunsTooLargeForMemory(arguments, image);

  // Only a terminal gets the progress line; without one the run makes no progress calls at all.
  std::optional<ProgressLine> progressLine;
  tovrel::L0Progress progress;
  if (isatty(STDERR_FILENO) != 0) {
    progressLine.emplace(stderr, start, ProgressDelay(std::getenv("TOVREL_PROGRESS_DELAY")));
    progress = [&progressLine](int round, int rounds) {
      progressLine->Show("smoothing, round " + std::to_string(round) + " of " +
                         std::to_string(rounds));
    };
  }
  const cv::Mat smoothed = tovrel::L0Smooth(image, arguments.lambda, arguments.kappa, progress);
  if (progressLine) progressLine->Show("writing the result");
  WriteImage("OUT", arguments.outPath, smoothed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tovrel::cli::SetProgramName("tovrel-smooth");
  const std::optional<SmoothArguments> arguments = tovrel::cli::ParseSmoothArguments(argc, argv);
  if (!arguments) {
    tovrel::cli::PrintSmoothUsage(stdout, argc > 0 ? argv[0] : nullptr);
    return 0;
  }
  // One thread, as for tovrel; the result does not depend on it.
  cv::setNumThreads(1);
  try {
    return Run(*arguments);
  } catch (const ToolError& error) {
    return Fail(error.what(), error.followingLine());
  } catch (const cv::Exception& error) {
    std::fprintf(stderr, "%s\n", tovrel::cli::LibraryReport(error).c_str());
    return kFailure;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory: this image needs more memory than the machine can give");
  } catch (const std::exception& error) {
    return Fail(std::string("unexpected failure: ") + error.what());
  }
}
