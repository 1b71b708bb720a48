// Reading the two inputs, refusing pairs the tool cannot work on, and encoding the results in the
// format their names choose.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrel::cli {

// A problem with a file or value the user gave; its text is the whole message, without a prefix.
// `followingLine`, when given, is a report of the image library or the optimiser that the
// message names the file or value for; it is printed after it, as it is.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, std::string followingLine = {})
      : std::runtime_error(message), followingLine_(std::move(followingLine)) {}
  const std::string& followingLine() const { return followingLine_; }

 private:
  std::string followingLine_;
};

// The image library's one-line report of an error: "OpenCV Error: kind (message) in function,
// file name, line n".
std::string LibraryReport(const cv::Exception& error);

// Gets each warning of a run, without the "tovrel: warning: " prefix.
using WarningSink = std::function<void(const std::string&)>;

// Prints a warning as the tool does: "tovrel: warning: ..." on standard error.
void PrintWarning(const std::string& warning);

// Reads an image with its stored depth and channels. `role` names it in messages ("OriImg").
// Throws ToolError when the file is missing, unreadable, empty or not a decodable image. What the
// reader drops or ignores goes to `warn`. An 8-bit alpha channel that is fully opaque is dropped
// here, with a warning; a translucent one is kept, for CheckImage to refuse.
cv::Mat ReadImage(const char* role, const char* path, const WarningSink& warn = PrintWarning);

// Refuses (ToolError) an image the tool cannot work on: samples wider than 8 bits, or channel
// counts other than 1 and 3 (with a hint for an alpha channel). 8-bit signed images pass; the core
// routine refuses those itself.
void CheckImage(const char* role, const char* path, const cv::Mat& image);

// Refuses (ToolError) a pair that differs in size or channel count.
void CheckPair(const char* oriPath, const cv::Mat& ori, const char* smoothPath,
               const cv::Mat& smooth);

// The writer extension of a file name: the letters and digits right after its last '.'.
std::string WriterExtension(const std::string& path);

// Whether an image writer takes this extension (any case).
bool HasWriter(const std::string& extension);

// The image library's error for a name whose extension selects no writer.
cv::Exception NoWriterError();

// Refuses (ToolError) an image of this size that the format of `path` cannot hold (JPEG 2000
// needs 32 pixels a side). `name` names the file.
void CheckFormatFits(const std::string& name, const std::string& path, cv::Size size);

// Refuses, before a run, what writing its result to `path` would refuse: an image of this type
// that the format does not take (by encoding a small blank one), or of a size it cannot hold.
void CheckEncodable(const std::string& name, const std::string& path, int type, cv::Size size);

// Encodes `image` in the format its extension selects, with default settings. Portable-image
// extensions take the portable format that fits the channel count; a grey Sun raster gets a grey
// colour map. Throws cv::Exception "could not find a writer for the specified extension" for an
// unknown extension, ToolError naming the file (`name`) when the format cannot hold the image.
std::vector<uchar> EncodeImage(const std::string& name, const std::string& path,
                               const cv::Mat& image);

}  // namespace tovrel::cli
