// tovrel: OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]
// Reads the original and the smoothed image, softens the smoothed image's over-sharp edges and
// writes the result, plus a grey map of the chosen blur levels when LableImg is given.
#include <tovrel/tovrel.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <opencv2/core.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "arguments.h"
#include "image_files.h"
#include "output_files.h"
#include "progress_line.h"

namespace {

using tovrel::cli::Arguments;
using tovrel::cli::FileName;
using tovrel::cli::ToolError;

constexpr int kFailure = 1;

int Fail(const std::string& message, const std::string& followingLine = {}) {
  std::fprintf(stderr, "tovrel: %s\n", message.c_str());
  if (!followingLine.empty()) std::fprintf(stderr, "%s\n", followingLine.c_str());
  return kFailure;
}

void Warn(const std::string& warning) {
  std::fprintf(stderr, "tovrel: warning: %s\n", warning.c_str());
}

std::string SigmaText(float sigma) {
  std::ostringstream text;
  text << sigma;
  return text.str();
}

// A line naming the values that lead to an optimiser refusal, followed by the optimiser's own
// message.
ToolError OptimizerRefusal(const Arguments& arguments, int levelCount,
                           tovrel::LabellingFault fault) {
  using tovrel::LabellingFault;
  const std::string levels = "sigma " + SigmaText(arguments.sigma) + " gives " +
                             std::to_string(levelCount) + " blur level(s)";
  const std::string wtreg = "wtreg " + std::to_string(arguments.wtreg);
  std::string line;
  switch (fault) {
    case LabellingFault::kTooFewLevels:
      line = levels + "; the labelling needs at least 2, which takes sigma 1/6 or more";
      break;
    case LabellingFault::kSmoothTermTooLarge:
      line = wtreg + " is too large: " + levels + ", so the smoothness terms reach " +
             std::to_string(tovrel::LargestSmoothTerm(levelCount, arguments.wtreg)) + ", above " +
             std::to_string(tovrel::kSmoothTermLimit) + "; wtreg may be at most " +
             std::to_string(tovrel::LargestWtreg(levelCount));
      break;
    case LabellingFault::kNegativeWeight:
      line = wtreg + " is negative; the smoothness weight must be 0 or more";
      break;
    case LabellingFault::kNone:
      break;
  }
  return ToolError(line, tovrel::OptimizerMessage(fault));
}

// Every output problem that the names alone show, before any file is read.
void CheckOutputs(const Arguments& arguments) {
  using tovrel::cli::CheckOutput;
  using tovrel::cli::IdentifyFile;
  CheckOutput("OutImg", arguments.outPath);
  if (arguments.labelPath == nullptr) return;
  CheckOutput("LableImg", arguments.labelPath);
  // OutImg may replace an input (an update in place); the label map may not replace anything.
  const tovrel::cli::FileIdentity label = IdentifyFile(arguments.labelPath);
  const struct {
    const char* role;
    const char* path;
  } others[] = {{"OriImg", arguments.oriPath},
                {"SmoothImg", arguments.smoothPath},
                {"OutImg", arguments.outPath}};
  for (const auto& other : others) {
    if (IdentifyFile(other.path) == label) {
      throw ToolError(FileName("LableImg", arguments.labelPath) + " is the same file as " +
                      FileName(other.role, other.path) + "; the label map would replace it");
    }
  }
}

void RefuseRunsTooLargeForMemory(const Arguments& arguments, const cv::Mat& smooth) {
  const std::string shortfall =
      tovrel::MemoryShortfall(smooth.rows, smooth.cols, smooth.channels(), arguments.sigma);
  if (!shortfall.empty()) {
    throw ToolError(FileName("SmoothImg", arguments.smoothPath) + " is " + shortfall);
  }
}

// The core routine refuses 8-bit signed samples with a report of its own that names no file.
void NameSignedInput(const Arguments& arguments, const cv::Mat& ori, const cv::Mat& smooth) {
  const bool oriSigned = ori.depth() == CV_8S;
  if (!oriSigned && smooth.depth() != CV_8S) return;
  const std::string name = oriSigned ? FileName("OriImg", arguments.oriPath)
                                     : FileName("SmoothImg", arguments.smoothPath);
  std::fprintf(stderr, "tovrel: %s has 8-bit signed samples; only unsigned samples are supported\n",
               name.c_str());
}

int Run(const Arguments& arguments) {
  using namespace tovrel::cli;
  const auto start = ProgressLine::Clock::now();
  for (const std::string& warning : arguments.warnings) Warn(warning);
  // A sigma without a usable level count is refused before any file is touched.
  const int levelCount = tovrel::LevelCount(arguments.sigma);
  CheckOutputs(arguments);

  const cv::Mat ori = ReadImage("OriImg", arguments.oriPath);
  cv::Mat smooth = ReadImage("SmoothImg", arguments.smoothPath);
  CheckImage("OriImg", arguments.oriPath, ori);
  CheckImage("SmoothImg", arguments.smoothPath, smooth);
  CheckPair(arguments.oriPath, ori, arguments.smoothPath, smooth);
  const tovrel::LabellingFault fault =
      tovrel::CheckLabelling(levelCount, arguments.wtreg, smooth.rows, smooth.cols);
  if (fault != tovrel::LabellingFault::kNone) throw OptimizerRefusal(arguments, levelCount, fault);
  CheckEncodable(FileName("OutImg", arguments.outPath), arguments.outPath, smooth.type(),
                 smooth.size());
  if (arguments.labelPath != nullptr) {
    CheckEncodable(FileName("LableImg", arguments.labelPath), arguments.labelPath, CV_8UC1,
                   smooth.size());
  }
  RefuseRunsTooLargeForMemory(arguments, smooth);
  if (arguments.labelPath != nullptr && 255 / levelCount == 0) {
    Warn(FileName("LableImg", arguments.labelPath) + ": sigma " + SigmaText(arguments.sigma) +
         " gives " + std::to_string(levelCount) +
         " blur levels, more than 255, so the label map comes out all 0");
  }

  // Only a terminal gets the progress line; without one the run makes no progress calls at all.
  std::optional<ProgressLine> progressLine;
  tovrel::ProgressCallback progress;
  if (isatty(STDERR_FILENO) != 0) {
    progressLine.emplace(stderr, start, ProgressDelay(std::getenv("TOVREL_PROGRESS_DELAY")));
    progress = [&progressLine](const tovrel::Progress& now) { progressLine->Update(now); };
  }
  cv::Mat labelMap;
  try {
    tovrel::SelectBlurLevels(labelMap, ori, smooth, arguments.sigma, arguments.wtreg, progress);
  } catch (const tovrel::OptimizerError& error) {
    // Refusals of the values came above; what is left is the optimiser's own trouble.
    throw ToolError("the optimiser stopped the run (sigma " + SigmaText(arguments.sigma) +
                        " gives " + std::to_string(levelCount) + " blur level(s), wtreg " +
                        std::to_string(arguments.wtreg) + ")",
                    error.what());
  } catch (const cv::Exception&) {
    if (progressLine) progressLine->Erase();
    NameSignedInput(arguments, ori, smooth);
    throw;
  }
  if (progressLine) progressLine->Show("writing the results");
  // Both results land together or not at all, OutImg first.
  std::vector<Result> results{{"OutImg", arguments.outPath, smooth}};
  if (arguments.labelPath != nullptr)
    results.push_back({"LableImg", arguments.labelPath, labelMap});
  WriteResults(results);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = tovrel::cli::ParseArguments(argc, argv);
  if (!arguments) {
    tovrel::cli::PrintUsage(stdout, argc > 0 ? argv[0] : nullptr);
    return 0;
  }
  // One thread, as the tool promises; the library's results do not depend on it.
  cv::setNumThreads(1);
  try {
    return Run(*arguments);
  } catch (const ToolError& error) {
    return Fail(error.what(), error.followingLine());
  } catch (const cv::Exception& error) {
    std::fprintf(stderr, "%s\n", tovrel::cli::LibraryReport(error).c_str());
    return kFailure;
  } catch (const std::invalid_argument& error) {
    return Fail(error.what());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory: this image needs more memory than the machine can give");
  } catch (const std::exception& error) {
    return Fail(std::string("unexpected failure: ") + error.what());
  }
}
