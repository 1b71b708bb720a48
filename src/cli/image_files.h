// Reading the two inputs, refusing pairs the tool cannot work on, and writing results so that a
// failure never leaves a half-written file or destroys the file it would have replaced.
#pragma once

#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

namespace tovrel::cli {

// A problem with a file or value the user gave; its text is the whole message, without a prefix.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads an image with its stored depth and channels. `role` names it in messages ("OriImg").
// Throws ToolError when the file is missing, unreadable, empty or not a decodable image.
cv::Mat ReadImage(const char* role, const char* path);

// Refuses (ToolError) an image the tool cannot work on: samples wider than 8 bits, or channel
// counts other than 1 and 3. 8-bit signed images pass; the core routine refuses those itself.
void CheckImage(const char* role, const char* path, const cv::Mat& image);

// Refuses (ToolError) a pair that differs in size or channel count.
void CheckPair(const char* oriPath, const cv::Mat& ori, const char* smoothPath,
               const cv::Mat& smooth);

// The writer extension of a file name: the letters and digits right after its last '.'.
std::string WriterExtension(const std::string& path);

// Encodes `image` in the format its extension selects, with default settings. Portable-image
// extensions take the portable format that fits the channel count; a grey Sun raster gets a grey
// colour map. Throws cv::Exception "could not find a writer for the specified extension" for an
// unknown extension, ToolError when the format cannot hold the image.
std::vector<uchar> EncodeImage(const std::string& path, const cv::Mat& image);

// Encodes and writes `image` to `path` through a temporary file beside it, moved into place only
// once complete (an existing file keeps its permissions). Throws ToolError naming the file.
void WriteImage(const std::string& path, const cv::Mat& image);

}  // namespace tovrel::cli
