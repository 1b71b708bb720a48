// tovrel: OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]
// Reads the original and the smoothed image, softens the smoothed image's over-sharp edges and
// writes the result, plus a grey map of the chosen blur levels when LableImg is given.
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "arguments.h"
#include "blur_levels.h"
#include "image_files.h"
#include "swap_optimizer.h"
#include "tovrel.h"

namespace {

constexpr int kFailure = 1;

int Fail(const std::string& message) {
  std::fprintf(stderr, "tovrel: %s\n", message.c_str());
  return kFailure;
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

  cv::Mat labelMap;
  try {
    tovrel::SelectBlurLevels(labelMap, ori, smooth, arguments.sigma, arguments.wtreg);
  } catch (const tovrel::GCException& error) {
    return Fail(std::string(error.message) + " (sigma " + std::to_string(arguments.sigma) +
                " gives " + std::to_string(levelCount) + " blur level(s), wtreg " +
                std::to_string(arguments.wtreg) + ")");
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
