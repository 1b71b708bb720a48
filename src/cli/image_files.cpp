/*
 * Decodes input images, checks them and encodes results into memory, wording problems for the user
 * with the image's role and path. ReadImage captures the decoder's output, then warns of pages,
 * alpha or orientation that will be lost, and finally removes an opaque alpha channel; CheckImage
 * relies on that last step for its wording. On the output side the extension of the path selects
 * the encoder, and EncodeImage returns bytes without touching the file system. Unusable images
 * raise ToolError, while a missing writer raises the cv::Exception built by NoWriterError.
 */
#include "image_files.h"

#include <fcntl.h>
#include <opencv2/core/core_c.h>
#include <sys/stat.h>
#include <tovrel/tovrel.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "arguments.h"
#include "stored_layout.h"

namespace tovrel::cli {
namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string DepthName(int depth) {
  switch (depth) {
    case CV_8U:
      return "8-bit unsigned";
    case CV_8S:
      return "8-bit signed";
    case CV_16U:
      return "16-bit unsigned";
    case CV_16S:
      return "16-bit signed";
    case CV_32S:
      return "32-bit integer";
    case CV_32F:
      return "32-bit float";
    case CV_64F:
      return "64-bit float";
    default:
      return "16-bit float";
  }
}

// Width comes first, the reverse of the rows-then-columns order of cv::Mat.
std::string SizeText(const cv::Mat& image) {
  return std::to_string(image.cols) + "x" + std::to_string(image.rows);
}

// Why a file that yielded no image could not be read, as precisely as the file system tells.
std::string UnreadableReason(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) return std::strerror(errno);
  // Tested before open, which succeeds on a directory when asked for reading alone.
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  // stat needs no read permission on the file itself, so an actual open is what reveals a refusal.
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  if (info.st_size == 0) return "the file is empty";
  return "not an image in a readable format, or the file is damaged";
}

[[noreturn]] void NoWriter() { throw NoWriterError(); }

// Expects lower case; HasWriter and EncodeImage convert the extension first.
bool IsPortableExtension(const std::string& extension) {
  return extension == "pbm" || extension == "pgm" || extension == "ppm" || extension == "pxm" ||
         extension == "pnm";
}

// The most significant byte goes first: 0x300 is appended as 00 00 03 00.
void AppendBigEndian(std::vector<uchar>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uchar>(value >> shift));
}

// A grey Sun raster with an identity colour map. The library writes grey rasters without a map,
// and its own reader then decodes them wrongly.
std::vector<uchar> EncodeGreySunRaster(const cv::Mat& image) {
  const auto width = static_cast<uint32_t>(image.cols);
  const auto height = static_cast<uint32_t>(image.rows);
  // Rounds up to an even count: a width of 5 gives 6, and 6 stays 6.
  const uint32_t rowBytes = (width + 1u) & ~1u;  // rows are padded to 16 bits
  std::vector<uchar> bytes;
  bytes.reserve(32 + 768 + size_t{rowBytes} * height);
  // Eight four-byte fields form the 32-byte header. The fifth is the size of the padded rows, 12
  // for a 5x2 image, and the last is the size of the colour map that follows.
  for (uint32_t field : {0x59a66a95u, width, height, 8u, rowBytes * height, 1u, 1u, 768u}) {
    AppendBigEndian(bytes, field);
  }
  // The map is stored as three whole planes, not as triples; each plane maps a value to itself, so
  // every index stays the same grey.
  for (int plane = 0; plane < 3; ++plane) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<uchar>(value));
  }
  for (int y = 0; y < image.rows; ++y) {
    // Rows are fetched one at a time because a cv::Mat may have gaps between them. The caller has
    // ensured one 8-bit channel, so a row is exactly width bytes.
    const uchar* row = image.ptr<uchar>(y);
    bytes.insert(bytes.end(), row, row + width);
    if (rowBytes > width) bytes.push_back(0);
  }
  return bytes;
}

// The library's JPEG 2000 writer uses six resolution levels, which need 32 pixels a side.
constexpr int kSmallestJpeg2000Side = 32;

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Decoders print their complaints straight to standard error, several lines for one file. They
// are caught here and folded into the tool's own one-line message instead.
class DecoderMessages {
 public:
  // Redirects the descriptor rather than the stream, so output from libraries is caught however
  // they write it. This affects the whole process while it lasts. If the temporary file or the
  // duplicate cannot be made, saved_ stays -1 and standard error is left alone.
  DecoderMessages() {
    // Text already buffered belongs to the real standard error and must leave before the switch.
    std::fflush(stderr);
    capture_ = std::tmpfile();
    saved_ = capture_ != nullptr ? dup(STDERR_FILENO) : -1;
    if (saved_ >= 0) dup2(fileno(capture_), STDERR_FILENO);
  }
  DecoderMessages(const DecoderMessages&) = delete;
  DecoderMessages& operator=(const DecoderMessages&) = delete;
  ~DecoderMessages() {
    // Puts standard error back even when an exception skips Collect; the captured text is then
    // discarded.
    Restore();
    if (capture_ != nullptr) std::fclose(capture_);
  }

  // The decoders' own lines, joined by "; ", leaving out the library's log lines ("[ WARN...").
  std::string Collect() {
    // Ends the capture first, which also flushes the last messages into the file before it is
    // read.
    Restore();
    std::string text;
    if (capture_ == nullptr) return text;
    // The redirected descriptor shares its file position with capture_, which therefore stands at
    // the end of the captured text.
    std::rewind(capture_);
    char line[512];
    // A line over 511 characters arrives in pieces, which are treated as separate entries.
    while (std::fgets(line, sizeof line, capture_) != nullptr) {
      std::string entry(line);
      while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
      if (entry.empty() || entry[0] == '[') continue;
      text += (text.empty() ? "" : "; ") + entry;
    }
    return text;
  }

 private:
  void Restore() {
    // Makes a second call harmless: the destructor calls this again after Collect.
    if (saved_ < 0) return;
    // Must precede dup2, or messages still buffered would reach the real standard error.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  std::FILE* capture_ = nullptr;
  // A duplicate of the original standard error, owned by this object; -1 while nothing is
  // redirected.
  int saved_ = -1;
};

// Only the first page of a multi-page file is read.
void WarnOfFurtherPages(const std::string& name, const char* path, const WarningSink& warn) {
  size_t pages = 1;
  try {
    // Complaints from counting are dropped, as nothing collects them. The object dies with the try
    // block, so a sink that prints to standard error is not captured itself.
    DecoderMessages quiet;
    pages = cv::imcount(path, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return;  // the first page decoded; a failure to count the others changes nothing
  }
  if (pages > 1) {
    warn(name + " holds " + std::to_string(pages) + " pages; only the first is used");
  }
}

// The reader drops an alpha sample it cannot return (grey and alpha gives grey) and ignores the
// orientation a viewer would apply; results written from such an image lose both.
void WarnOfDroppedLayout(const std::string& name, const char* path, const cv::Mat& image,
                         const WarningSink& warn) {
  const StoredLayout layout = ReadStoredLayout(path);
  // Grey and alpha stored as 2 samples but decoded to 1 channel gives a warning; 4 samples decoded
  // to 4 channels does not, because the alpha is still there.
  if (layout.extraSamples > 0 && layout.samplesPerPixel > image.channels()) {
    warn(name + " stores an alpha channel, which the reader drops: the image is used with " +
         std::to_string(image.channels()) + " channel(s) and the results have no alpha");
  }
  if (layout.orientation != 1) {
    warn(name + " has EXIF orientation " + std::to_string(layout.orientation) +
         ", which is not applied: the images are used as stored and the results carry no "
         "orientation");
  }
}

// An 8-bit alpha channel (grey and alpha, or colour and alpha) that is 255 everywhere changes
// nothing: it is dropped, with a warning like the reader's own dropped alpha.
cv::Mat DropOpaqueAlpha(const std::string& name, cv::Mat image, const WarningSink& warn) {
  const int channels = image.channels();
  if (image.depth() != CV_8U || (channels != 2 && channels != 4)) return image;
  cv::Mat alpha;
  cv::extractChannel(image, alpha, channels - 1);
  // The comparison yields a mask that is nonzero where alpha is below 255, so a single such pixel
  // keeps the channel, and the image is returned unchanged for CheckImage to judge.
  if (cv::countNonZero(alpha != 255) != 0) return image;
  cv::Mat kept;
  if (channels == 4) {
    cv::cvtColor(image, kept, cv::COLOR_BGRA2BGR);
  } else {
    cv::extractChannel(image, kept, 0);
  }
  warn(name + " has an alpha channel that is fully opaque, which is dropped: the image is used "
              "with " + std::to_string(kept.channels()) +
       " channel(s) and the results have no alpha");
  return kept;
}

}  // namespace

std::string LibraryReport(const cv::Exception& error) {
  return std::string("OpenCV Error: ") + cvErrorStr(error.code) + " (" + error.err + ") in " +
         (error.func.empty() ? "unknown function" : error.func) + ", file " + error.file +
         ", line " + std::to_string(error.line);
}

// Adds the prefix that the warning strings are built without, using the name set through
// SetProgramName.
void PrintWarning(const std::string& warning) {
  std::fprintf(stderr, "%s: warning: %s\n", ProgramName(), warning.c_str());
}

cv::Mat ReadImage(const char* role, const char* path, const WarningSink& warn) {
  const std::string name = std::string(role) + " " + Quoted(path);
  cv::Mat image;
  std::string complaints;
  {
    // The inner scope restores standard error before any warning is issued, and also when one of
    // the throws below leaves it.
    DecoderMessages messages;
    try {
      // The unchanged mode keeps depth, channels and alpha as decoded, so the later checks judge
      // the file's own layout rather than a converted one.
      image = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& error) {
      // The reader's limits on width, height and pixel count are assertions on the header.
      if (error.err.find("CV_IO_MAX_IMAGE") != std::string::npos) {
        throw ToolError(name + ": cannot read the image: its dimensions are too large for the " +
                        "image reader (" + error.err + ")");
      }
      throw ToolError(name + ": cannot decode the image: " + error.err);
    }
    complaints = messages.Collect();
  }
  // imread reports a missing or undecodable file by an empty matrix, not by an exception, so the
  // cause is looked up afterwards.
  if (image.empty()) {
    std::string reason = UnreadableReason(path);
    if (complaints.find("Unsupported depth") != std::string::npos) {
      reason = "its sample depth is not supported by the image reader";
    } else if (!complaints.empty()) {
      // Only the first complaint is quoted: "a; b" adds " (a)", and a lone complaint is added
      // whole.
      reason += " (" + complaints.substr(0, complaints.find("; ")) + ")";
    }
    throw ToolError(name + ": cannot read the image: " + reason);
  }
  // Some damage (a JPEG cut short) still decodes, the missing part filled in grey.
  if (!complaints.empty()) {
    warn(name + ": the decoder reported: " + complaints);
  }
  WarnOfFurtherPages(name, path, warn);
  // Must run before DropOpaqueAlpha: once a 4-sample image has been cut to 3 channels, the
  // comparison here would blame the reader for it and warn a second time.
  WarnOfDroppedLayout(name, path, image, warn);
  return DropOpaqueAlpha(name, image, warn);
}

// Expects an image from ReadImage, which has already removed opaque alpha from 8-bit images; that
// is why 2 or 4 channels are explained here as alpha that is not fully opaque.
void CheckImage(const char* role, const char* path, const cv::Mat& image) {
  const std::string name = std::string(role) + " " + Quoted(path);
  switch (tovrel::ImageFault(image)) {
    case tovrel::InputFault::kSampleDepth:
      throw ToolError(name + " has " + DepthName(image.depth()) +
                      " samples; only 8-bit images are supported");
    case tovrel::InputFault::kChannelCount:
      throw ToolError(name + " has " + std::to_string(image.channels()) +
                      " channels; only grey (1 channel) and colour (3 channels) images are "
                      "supported, without alpha" +
                      (image.channels() == 2 || image.channels() == 4
                           ? std::string("; its alpha channel is not fully opaque: flatten the "
                                         "image onto a background first")
                           : std::string()));
    default:  // an empty image is refused by ReadImage
      break;
  }
}

void CheckPair(const char* oriPath, const cv::Mat& ori, const char* smoothPath,
               const cv::Mat& smooth) {
  switch (tovrel::PairFault(ori, smooth)) {
    case tovrel::InputFault::kSizeMismatch:
      throw ToolError("OriImg " + Quoted(oriPath) + " is " + SizeText(ori) +
                      " pixels but SmoothImg " + Quoted(smoothPath) + " is " + SizeText(smooth) +
                      "; both must have the same size");
    case tovrel::InputFault::kChannelMismatch:
      throw ToolError("OriImg " + Quoted(oriPath) + " has " + std::to_string(ori.channels()) +
                      " channel(s) but SmoothImg " + Quoted(smoothPath) + " has " +
                      std::to_string(smooth.channels()) + "; both must have the same channels");
    default:  // 8-bit signed against unsigned samples: the routine's own depth check words it
      break;
  }
}

// Takes the letters and digits after the last dot and stops at the first other character, so
// "out.JPG~" gives "JPG". The case is kept, and a path without a dot, or ending in one, gives "".
std::string WriterExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  size_t end = dot + 1;
  while (end < path.size() && std::isalnum(static_cast<unsigned char>(path[end]))) ++end;
  return path.substr(dot + 1, end - dot - 1);
}

bool HasWriter(const std::string& extension) {
  const std::string lower = Lowercase(extension);
  if (lower.empty()) return false;
  // Portable and Sun raster names are accepted without asking the library. For the rest,
  // haveImageWriter expects a file name, hence the made-up "image." stem.
  return IsPortableExtension(lower) || lower == "sr" || lower == "ras" ||
         cv::haveImageWriter("image." + lower);
}

// Returns the exception instead of throwing it, so callers can raise it themselves. All the fields
// that LibraryReport prints are filled in.
cv::Exception NoWriterError() {
  return cv::Exception(cv::Error::StsError, "could not find a writer for the specified extension",
                       "imwrite", "image_files.cpp", __LINE__);
}

void CheckFormatFits(const std::string& name, const std::string& path, cv::Size size) {
  // The shorter side decides: 40x31 is refused, 32x32 passes.
  if (Lowercase(WriterExtension(path)) == "jp2" &&
      std::min(size.width, size.height) < kSmallestJpeg2000Side) {
    throw ToolError(name + ": cannot write the image: JPEG 2000 needs at least " +
                    std::to_string(kSmallestJpeg2000Side) + " pixels on each side, the image is " +
                    std::to_string(size.width) + "x" + std::to_string(size.height));
  }
}

// Tries the writer on a small black image of the given type, so that an unsupported format or
// sample type shows up without the real image. The real size is checked separately, and the trial
// uses the smallest side that JPEG 2000 accepts so that it passes the same check inside
// EncodeImage. The bytes are discarded; failure is reported by exception.
void CheckEncodable(const std::string& name, const std::string& path, int type, cv::Size size) {
  CheckFormatFits(name, path, size);
  EncodeImage(name, path, cv::Mat::zeros(kSmallestJpeg2000Side, kSmallestJpeg2000Side, type));
}

std::vector<uchar> EncodeImage(const std::string& name, const std::string& path,
                               const cv::Mat& image) {
  const std::string extension = Lowercase(WriterExtension(path));
  if (extension.empty()) NoWriter();
  // Colour Sun rasters still go through the library; the special encoder handles just one 8-bit
  // channel.
  if ((extension == "sr" || extension == "ras") && image.type() == CV_8UC1) {
    return EncodeGreySunRaster(image);
  }
  CheckFormatFits(name, path, image.size());
  std::vector<uchar> bytes;
  bool encoded = false;
  try {
    // The portable names share one encoder name, so "out.pgm" and "out.ppm" receive identical
    // bytes for the same image.
    encoded = cv::imencode(IsPortableExtension(extension) ? ".pnm" : "." + extension, image, bytes);
  } catch (const cv::Exception& error) {
    // An extension unknown to the library ends in the same error as a path with no extension,
    // while other encoder failures are tied to the named image.
    if (error.err.find("could not find encoder") != std::string::npos) NoWriter();
    throw ToolError(name + ": cannot write the image: the " + extension +
                    " writer refused the image: " + error.err);
  }
  // An encoder may also fail by returning false without an exception, and the bytes must not be
  // used then.
  if (!encoded) {
    throw ToolError(name + ": cannot write the image: the " + extension +
                    " writer could not encode the image");
  }
  return bytes;
}

}  // namespace tovrel::cli
