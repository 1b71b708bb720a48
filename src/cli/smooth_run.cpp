#include "smooth_run.h"

#include <tovrel/tovrel.h>

#include <opencv2/core.hpp>

#include "image_files.h"
#include "output_files.h"

namespace tovrel::cli {
namespace {

// What the image reader and the tool's checks let through but the smoothing cannot take.
void RefuseSignedSamples(const SmoothArguments& arguments, const cv::Mat& image) {
  if (image.depth() == CV_8S) {
    throw ToolError(FileName("IN", arguments.inPath) +
                    " has 8-bit signed samples; only unsigned samples are supported");
  }
}

void RefuseRunsTooLargeForMemory(const SmoothArguments& arguments, const cv::Mat& image) {
  const std::size_t needed =
      tovrel::L0PeakMemory(image.rows, image.cols, image.channels(), arguments.threads);
  const std::string shortfall = tovrel::WorkingMemoryShortfall(needed);
  if (!shortfall.empty()) {
    throw ToolError(FileName("IN", arguments.inPath) + " is " + std::to_string(image.cols) + "x" +
                    std::to_string(image.rows) + " pixels; " + shortfall);
  }
}

}  // namespace

void RunSmooth(const SmoothArguments& arguments, const SmoothHooks& hooks) {
  const WarningSink& warn = hooks.warn ? hooks.warn : WarningSink(PrintWarning);
  for (const std::string& warning : arguments.warnings) warn(warning);
  // Weights that cannot be used are refused before any file is touched.
  const std::string fault = tovrel::L0SettingsFault(arguments.lambda, arguments.kappa);
  if (!fault.empty()) throw ToolError(fault);
  CheckOutput("OUT", arguments.outPath);
  // The photo is the only input of the whole path from photo to adjusted image: keep it.
  if (IdentifyFile(arguments.outPath) == IdentifyFile(arguments.inPath)) {
    throw ToolError(FileName("OUT", arguments.outPath) + " is the same file as " +
                    FileName("IN", arguments.inPath) + "; the result would replace the photo");
  }

  const cv::Mat image = ReadImage("IN", arguments.inPath, warn);
  CheckImage("IN", arguments.inPath, image);
  RefuseSignedSamples(arguments, image);
  CheckEncodable(FileName("OUT", arguments.outPath), arguments.outPath, image.type(), image.size());
  RefuseRunsTooLargeForMemory(arguments, image);

  const cv::Mat smoothed =
      tovrel::L0Smooth(image, arguments.lambda, arguments.kappa, hooks.progress, arguments.threads);
  if (hooks.writing) hooks.writing();
  WriteImage("OUT", arguments.outPath, smoothed);
}

}  // namespace tovrel::cli
