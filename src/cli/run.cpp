/*
 * Carries one run from its arguments to the written files, and turns a failure into the lines to
 * print. RunTool goes from cheap refusals to costly work: output names first, then the decoded
 * images, then format and memory limits, and only then the labelling, which adjusts the smoothed
 * image in place and fills the label map. WriteAll stages the encoded results and installs them
 * together. Failures leave RunTool as exceptions, and Report picks the wording from the
 * exception's type.
 */
#include "run.h"

#include <cstdio>
#include <new>
#include <opencv2/core.hpp>
#include <sstream>
#include <stdexcept>

#include "output_files.h"

namespace tovrel::cli {
namespace {

// Stream formatting drops trailing zeros, so 2.0f reads "2" where std::to_string would give
// "2.000000".
std::string SigmaText(float sigma) {
  std::ostringstream text;
  text << sigma;
  return text.str();
}

std::string RecordName(const std::string& path) { return FileName("record", path); }

// Every output problem that the names alone show, before any file is read.
void CheckOutputs(const Arguments& arguments, const RecordFile& record) {
  CheckOutput("OutImg", arguments.outPath);
  // The record is not an image, so it skips CheckOutput's demand for a writer extension.
  if (!record.path.empty()) CheckReplaceable(RecordName(record.path), WriteTarget(record.path));
  if (arguments.labelPath == nullptr) return;
  CheckOutput("LableImg", arguments.labelPath);
  // OutImg may replace an input (an update in place); the label map may not replace anything.
  const FileIdentity label = IdentifyFile(arguments.labelPath);
  const struct {
    const char* role;
    const char* path;
  } others[] = {{"OriImg", arguments.oriPath},
                {"SmoothImg", arguments.smoothPath},
                {"OutImg", arguments.outPath}};
  for (const auto& other : others) {
    // Identity rather than spelling decides: for a file that does not exist yet, "out.png" and
    // "./out.png" resolve to the same canonical path and are refused.
    if (IdentifyFile(other.path) == label) {
      throw ToolError(FileName("LableImg", arguments.labelPath) + " is the same file as " +
                      FileName(other.role, other.path) + "; the label map would replace it");
    }
  }
}

void RefuseRunsTooLargeForMemory(const Arguments& arguments, const cv::Mat& smooth) {
  // An empty text means the run may go on; otherwise the text completes the sentence begun with
  // the file name.
  const std::string shortfall = tovrel::ThreadedMemoryShortfall(
      smooth.rows, smooth.cols, smooth.channels(), arguments.sigma, arguments.threads);
  if (!shortfall.empty()) {
    throw ToolError(FileName("SmoothImg", arguments.smoothPath) + " is " + shortfall);
  }
}

// The core routine refuses 8-bit signed samples with a report of its own that names no file:
// the tool's sentence names it, followed by that report.
void NameSignedInput(const Arguments& arguments, const cv::Mat& ori, const cv::Mat& smooth,
                     const cv::Exception& error) {
  // When both images are signed, OriImg is the one named. When neither is, this returns without
  // throwing and the caller must rethrow the error.
  const bool oriSigned = ori.depth() == CV_8S;
  if (!oriSigned && smooth.depth() != CV_8S) return;
  const std::string name = oriSigned ? FileName("OriImg", arguments.oriPath)
                                     : FileName("SmoothImg", arguments.smoothPath);
  throw ToolError(name + " has 8-bit signed samples; only unsigned samples are supported",
                  LibraryReport(error));
}

// Both results land together or not at all, OutImg first, and the record after them.
void WriteAll(const Arguments& arguments, const cv::Mat& adjusted, const cv::Mat& labelMap,
              const RecordFile& record) {
  // If a later stage or the install throws, this object's destructor undoes what was done so far.
  ResultFiles files;
  std::vector<std::vector<uchar>> encoded;
  encoded.push_back(files.Stage({"OutImg", arguments.outPath, adjusted}));
  if (arguments.labelPath != nullptr) {
    encoded.push_back(files.Stage({"LableImg", arguments.labelPath, labelMap}));
  }
  if (!record.path.empty()) {
    // The record is made from the encoded bytes, OutImg's first and then the label map's if there
    // is one, so it can only be staged after them.
    const std::string text = record.text(encoded);
    files.StageBytes(RecordName(record.path), record.path,
                     std::vector<uchar>(text.begin(), text.end()));
  }
  files.Install();
}

}  // namespace

void RunTool(const Arguments& arguments, const RunHooks& hooks) {
  // The conditional yields a temporary WarningSink, which this const reference keeps alive until
  // the function ends.
  const WarningSink& warn = hooks.warn ? hooks.warn : WarningSink(PrintWarning);
  for (const std::string& warning : arguments.warnings) warn(warning);
  // A sigma without a usable level count is refused before any file is touched.
  const int levelCount = tovrel::LevelCount(arguments.sigma);
  CheckOutputs(arguments, hooks.record);

  const cv::Mat ori = ReadImage("OriImg", arguments.oriPath, warn);
  cv::Mat smooth = ReadImage("SmoothImg", arguments.smoothPath, warn);
  // Each image is checked alone before the pair, so a translucent alpha channel gets its own
  // message instead of a channel count mismatch.
  CheckImage("OriImg", arguments.oriPath, ori);
  CheckImage("SmoothImg", arguments.smoothPath, smooth);
  CheckPair(arguments.oriPath, ori, arguments.smoothPath, smooth);
  const tovrel::LabellingFault fault =
      tovrel::CheckLabelling(levelCount, arguments.wtreg, smooth.rows, smooth.cols);
  if (fault != tovrel::LabellingFault::kNone) {
    throw ToolError(tovrel::LabellingRefusal(fault, arguments.sigma, arguments.wtreg),
                    tovrel::OptimizerMessage(fault));
  }
  // The result is written from `smooth`, so its type and size are what the format must take;
  // asking now avoids losing a finished labelling to a format refusal.
  CheckEncodable(FileName("OutImg", arguments.outPath), arguments.outPath, smooth.type(),
                 smooth.size());
  if (arguments.labelPath != nullptr) {
    CheckEncodable(FileName("LableImg", arguments.labelPath), arguments.labelPath, CV_8UC1,
                   smooth.size());
  }
  RefuseRunsTooLargeForMemory(arguments, smooth);
  // Integer division: 255 levels still give a step of 1, 256 give 0.
  if (arguments.labelPath != nullptr && 255 / levelCount == 0) {
    warn(FileName("LableImg", arguments.labelPath) + ": sigma " + SigmaText(arguments.sigma) +
         " gives " + std::to_string(levelCount) +
         " blur levels, more than 255, so the label map comes out all 0");
  }

  cv::Mat labelMap;
  try {
    tovrel::SelectBlurLevels(labelMap, ori, smooth, arguments.sigma, arguments.wtreg,
                             hooks.progress, arguments.threads);
  } catch (const tovrel::OptimizerError& error) {
    // Refusals of the values came above; what is left is the optimiser's own trouble.
    throw ToolError("the optimiser stopped the run (sigma " + SigmaText(arguments.sigma) +
                        " gives " + std::to_string(levelCount) + " blur level(s), wtreg " +
                        std::to_string(arguments.wtreg) + ")",
                    error.what());
  } catch (const cv::Exception& error) {
    // Throws a ToolError for signed input; otherwise control comes back and the library's error
    // goes on unchanged.
    NameSignedInput(arguments, ori, smooth, error);
    throw;
  }
  if (hooks.writing) hooks.writing();
  WriteAll(arguments, smooth, labelMap, hooks.record);
}

// Rethrows the stored exception to sort it by type. The specific handlers must stay ahead of
// std::exception, which would otherwise catch them all as unexpected failures.
std::vector<std::string> Report(const std::exception_ptr& failure, const std::string& program) {
  const auto line = [&program](const std::string& message) { return program + ": " + message; };
  try {
    std::rethrow_exception(failure);
  } catch (const ToolError& error) {
    std::vector<std::string> lines{line(error.what())};
    if (!error.followingLine().empty()) lines.push_back(error.followingLine());
    return lines;
  } catch (const cv::Exception& error) {
    // The library's report stands alone, without the program prefix the other messages get.
    return {LibraryReport(error)};
  } catch (const std::invalid_argument& error) {
    return {line(error.what())};
  } catch (const std::bad_alloc&) {
    return {line("out of memory: this image needs more memory than the machine can give")};
  } catch (const std::exception& error) {
    return {line(std::string("unexpected failure: ") + error.what())};
  } catch (...) {
    return {line("unexpected failure")};
  }
}

}  // namespace tovrel::cli
