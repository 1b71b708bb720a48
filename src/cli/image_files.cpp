#include "image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <system_error>

#include "input_rules.h"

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

std::string SizeText(const cv::Mat& image) {
  return std::to_string(image.cols) + "x" + std::to_string(image.rows);
}

// Why a file that yielded no image could not be read, as precisely as the file system tells.
std::string UnreadableReason(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  if (info.st_size == 0) return "the file is empty";
  return "not an image in a readable format, or the file is damaged";
}

[[noreturn]] void NoWriter() {
  cv::error(cv::Error::StsError, "could not find a writer for the specified extension", "imwrite",
            "image_files.cpp", __LINE__);
  std::abort();  // cv::error always throws
}

void AppendBigEndian(std::vector<uchar>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uchar>(value >> shift));
}

// A grey Sun raster with an identity colour map. The library writes grey rasters without a map,
// and its own reader then decodes them wrongly.
std::vector<uchar> EncodeGreySunRaster(const cv::Mat& image) {
  const auto width = static_cast<uint32_t>(image.cols);
  const auto height = static_cast<uint32_t>(image.rows);
  const uint32_t rowBytes = (width + 1u) & ~1u;  // rows are padded to 16 bits
  std::vector<uchar> bytes;
  bytes.reserve(32 + 768 + size_t{rowBytes} * height);
  for (uint32_t field : {0x59a66a95u, width, height, 8u, rowBytes * height, 1u, 1u, 768u}) {
    AppendBigEndian(bytes, field);
  }
  for (int plane = 0; plane < 3; ++plane) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<uchar>(value));
  }
  for (int y = 0; y < image.rows; ++y) {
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

void WriteAll(int fd, const std::vector<uchar>& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
    written += static_cast<size_t>(n);
  }
}

mode_t NewFileMode(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return info.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Decoders print their complaints straight to standard error, several lines for one file. They
// are caught here and folded into the tool's own one-line message instead.
class DecoderMessages {
 public:
  DecoderMessages() {
    std::fflush(stderr);
    capture_ = std::tmpfile();
    saved_ = capture_ != nullptr ? dup(STDERR_FILENO) : -1;
    if (saved_ >= 0) dup2(fileno(capture_), STDERR_FILENO);
  }
  DecoderMessages(const DecoderMessages&) = delete;
  DecoderMessages& operator=(const DecoderMessages&) = delete;
  ~DecoderMessages() {
    Restore();
    if (capture_ != nullptr) std::fclose(capture_);
  }

  // The decoders' own lines, joined by "; ", leaving out the library's log lines ("[ WARN...").
  std::string Collect() {
    Restore();
    std::string text;
    if (capture_ == nullptr) return text;
    std::rewind(capture_);
    char line[512];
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
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  std::FILE* capture_ = nullptr;
  int saved_ = -1;
};

// Only the first page of a multi-page file is read.
void WarnOfFurtherPages(const std::string& name, const char* path) {
  size_t pages = 1;
  try {
    DecoderMessages quiet;
    pages = cv::imcount(path, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return;  // the first page decoded; a failure to count the others changes nothing
  }
  if (pages > 1) {
    std::fprintf(stderr, "tovrel: warning: %s holds %zu pages; only the first is used\n",
                 name.c_str(), pages);
  }
}

}  // namespace

cv::Mat ReadImage(const char* role, const char* path) {
  const std::string name = std::string(role) + " " + Quoted(path);
  cv::Mat image;
  std::string complaints;
  {
    DecoderMessages messages;
    try {
      image = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& error) {
      throw ToolError(name + ": cannot decode the image: " + error.err);
    }
    complaints = messages.Collect();
  }
  if (image.empty()) {
    std::string reason = UnreadableReason(path);
    if (complaints.find("Unsupported depth") != std::string::npos) {
      reason = "its sample depth is not supported by the image reader";
    } else if (!complaints.empty()) {
      reason += " (" + complaints.substr(0, complaints.find("; ")) + ")";
    }
    throw ToolError(name + ": cannot read the image: " + reason);
  }
  // Some damage (a JPEG cut short) still decodes, the missing part filled in grey.
  if (!complaints.empty()) {
    std::fprintf(stderr, "tovrel: warning: %s: the decoder reported: %s\n", name.c_str(),
                 complaints.c_str());
  }
  WarnOfFurtherPages(name, path);
  return image;
}

void CheckImage(const char* role, const char* path, const cv::Mat& image) {
  const std::string name = std::string(role) + " " + Quoted(path);
  switch (tovrel::ImageFault(image)) {
    case tovrel::InputFault::kSampleDepth:
      throw ToolError(name + " has " + DepthName(image.depth()) +
                      " samples; only 8-bit images are supported");
    case tovrel::InputFault::kChannelCount:
      throw ToolError(name + " has " + std::to_string(image.channels()) +
                      " channels; only grey (1 channel) and colour (3 channels) images are "
                      "supported, without alpha");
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

std::string WriterExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  size_t end = dot + 1;
  while (end < path.size() && std::isalnum(static_cast<unsigned char>(path[end]))) ++end;
  return path.substr(dot + 1, end - dot - 1);
}

std::vector<uchar> EncodeImage(const std::string& path, const cv::Mat& image) {
  const std::string extension = Lowercase(WriterExtension(path));
  if (extension.empty()) NoWriter();
  const bool portable = extension == "pbm" || extension == "pgm" || extension == "ppm" ||
                        extension == "pxm" || extension == "pnm";
  if ((extension == "sr" || extension == "ras") && image.type() == CV_8UC1) {
    return EncodeGreySunRaster(image);
  }
  if (extension == "jp2" && std::min(image.rows, image.cols) < kSmallestJpeg2000Side) {
    throw ToolError("cannot write " + Quoted(path) + ": JPEG 2000 needs at least " +
                    std::to_string(kSmallestJpeg2000Side) + " pixels on each side, the image is " +
                    SizeText(image));
  }
  std::vector<uchar> bytes;
  bool encoded = false;
  try {
    encoded = cv::imencode(portable ? ".pnm" : "." + extension, image, bytes);
  } catch (const cv::Exception& error) {
    if (error.err.find("could not find encoder") != std::string::npos) NoWriter();
    throw ToolError("cannot write " + Quoted(path) + ": the " + extension +
                    " writer refused the image: " + error.err);
  }
  if (!encoded)
    throw ToolError("cannot write " + Quoted(path) + ": the " + extension +
                    " writer could not encode the image");
  return bytes;
}

void WriteImage(const std::string& path, const cv::Mat& image) {
  const std::vector<uchar> bytes = EncodeImage(path, image);
  // The temporary name keeps the extension last, so that it too names the format.
  const std::string extension = WriterExtension(path);
  std::string temporary = path + ".tmp-XXXXXX." + extension;
  const int fd = mkstemps(temporary.data(), static_cast<int>(extension.size()) + 1);
  if (fd < 0) throw ToolError("cannot write " + Quoted(path) + ": " + std::strerror(errno));

  int failure = 0;
  try {
    WriteAll(fd, bytes);
  } catch (const std::system_error& error) {
    failure = error.code().value();
  }
  if (failure == 0 && (fchmod(fd, NewFileMode(path)) != 0 || fsync(fd) != 0)) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlink(temporary.c_str());
    throw ToolError("cannot write " + Quoted(path) + ": " + std::strerror(failure));
  }
}

}  // namespace tovrel::cli
