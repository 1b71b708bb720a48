// tovrel: OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]
// Reads the original and the smoothed image, softens the smoothed image's over-sharp edges and
// writes the result, plus a grey map of the chosen blur levels when LableImg is given.
#include <opencv2/core/core_c.h>
#include <tovrel/tovrel.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <opencv2/core.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "arguments.h"
#include "image_files.h"
#include "memory.h"

namespace {

constexpr int kFailure = 1;

int Fail(const std::string& message) {
  std::fprintf(stderr, "tovrel: %s\n", message.c_str());
  return kFailure;
}

std::string Mebibytes(std::size_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

void RefuseRunsTooLargeForMemory(const tovrel::cli::Arguments& arguments, const cv::Mat& smooth,
                                 int levelCount) {
  const std::size_t needed =
      tovrel::PeakWorkingMemory(smooth.rows, smooth.cols, smooth.channels(), arguments.sigma);
  const std::optional<std::size_t> available = tovrel::cli::AvailableMemory();
  if (!available || needed <= *available) return;
  throw tovrel::cli::ToolError(
      "SmoothImg '" + std::string(arguments.smoothPath) + "' is " + std::to_string(smooth.cols) +
      "x" + std::to_string(smooth.rows) + " pixels; with " + std::to_string(levelCount) +
      " blur levels the run needs about " +
      (needed == SIZE_MAX ? "more than all addressable memory" : Mebibytes(needed)) +
      ", but only " + Mebibytes(*available) + " are available");
}

int Run(const tovrel::cli::Arguments& arguments) {
  using namespace tovrel::cli;
  // A sigma without a usable level count is refused before any file is touched.
  const int levelCount = tovrel::LevelCount(arguments.sigma);

  const cv::Mat ori = ReadImage("OriImg", arguments.oriPath);
  cv::Mat smooth = ReadImage("SmoothImg", arguments.smoothPath);
  CheckImage("OriImg", arguments.oriPath, ori);
  CheckImage("SmoothImg", arguments.smoothPath, smooth);
  CheckPair(arguments.oriPath, ori, arguments.smoothPath, smooth);
  RefuseRunsTooLargeForMemory(arguments, smooth, levelCount);

  cv::Mat labelMap;
  try {
    tovrel::SelectBlurLevels(labelMap, ori, smooth, arguments.sigma, arguments.wtreg);
  } catch (const tovrel::OptimizerError& error) {
    std::ostringstream context;
    context << " (sigma " << arguments.sigma << " gives " << levelCount << " blur level(s), wtreg "
            << arguments.wtreg << ")";
    return Fail(error.what() + context.str());
  }
  WriteImage(arguments.outPath, smooth);
  if (arguments.labelPath != nullptr) WriteImage(arguments.labelPath, labelMap);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<tovrel::cli::Arguments> arguments = tovrel::cli::ParseArguments(argc, argv);
  if (!arguments) {
    tovrel::cli::PrintUsage(stdout, argc > 0 ? argv[0] : nullptr);
    return 0;
  }
  // One thread, as the tool promises; the library's results do not depend on it.
  cv::setNumThreads(1);
  try {
    return Run(*arguments);
  } catch (const tovrel::cli::ToolError& error) {
    return Fail(error.what());
  } catch (const cv::Exception& error) {
    std::fprintf(stderr, "OpenCV Error: %s (%s) in %s, file %s, line %d\n", cvErrorStr(error.code),
                 error.err.c_str(), error.func.empty() ? "unknown function" : error.func.c_str(),
                 error.file.c_str(), error.line);
    return kFailure;
  } catch (const std::invalid_argument& error) {
    return Fail(error.what());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory: this image needs more memory than the machine can give");
  } catch (const std::exception& error) {
    return Fail(std::string("unexpected failure: ") + error.what());
  }
}
