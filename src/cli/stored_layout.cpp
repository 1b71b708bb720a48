#include "stored_layout.h"

#include <array>
#include <cstdint>
#include <fstream>

namespace tovrel::cli {
namespace {

constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kSamplesPerPixelTag = 277;
constexpr uint16_t kExtraSamplesTag = 338;
constexpr uint16_t kShortType = 3;
constexpr int kMostTiffEntries = 4096;  // far more than any real first directory holds

bool ReadBytes(std::istream& in, uint8_t* bytes, std::streamsize count) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes), count));
}

uint32_t BigEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// Orientation and samples per pixel from the TIFF structure that starts at `base` in `in`, as
// a TIFF file or an EXIF block holds it. Only the first directory's inline short values count.
void ReadTiffLayout(std::istream& in, std::streamoff base, StoredLayout& layout) {
  std::array<uint8_t, 12> header{};
  if (!in.seekg(base) || !ReadBytes(in, header.data(), 8)) return;
  const bool little = header[0] == 'I' && header[1] == 'I';
  if (!little && !(header[0] == 'M' && header[1] == 'M')) return;
  const auto number = [little](const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[little ? count - 1 - i : i];
    return value;
  };
  if (number(&header[2], 2) != 42) return;
  if (!in.seekg(base + static_cast<std::streamoff>(number(&header[4], 4)))) return;
  if (!ReadBytes(in, header.data(), 2)) return;
  const uint32_t entries = number(header.data(), 2);
  for (uint32_t i = 0; i < entries && i < kMostTiffEntries; ++i) {
    if (!ReadBytes(in, header.data(), 12)) return;
    const uint32_t tag = number(&header[0], 2);
    if (tag == kExtraSamplesTag) layout.extraSamples = static_cast<int>(number(&header[4], 4));
    if (number(&header[2], 2) != kShortType || number(&header[4], 4) != 1) continue;
    const auto value = static_cast<int>(number(&header[8], 2));
    if (tag == kOrientationTag) layout.orientation = value;
    if (tag == kSamplesPerPixelTag) layout.samplesPerPixel = value;
  }
}

// The EXIF block of a JPEG lies in an APP1 segment before the image data.
void ReadJpegLayout(std::istream& in, StoredLayout& layout) {
  std::array<uint8_t, 10> segment{};
  std::streamoff position = 2;
  while (in.seekg(position) && ReadBytes(in, segment.data(), 4) && segment[0] == 0xFF) {
    const uint8_t marker = segment[1];
    if (marker == 0xDA || marker == 0xD9) return;  // image data or end: no EXIF before it
    const uint32_t length = BigEndian(&segment[2], 2);
    if (marker == 0xE1 && ReadBytes(in, segment.data(), 6) &&
        std::string(segment.begin(), segment.begin() + 6) == std::string("Exif\0\0", 6)) {
      ReadTiffLayout(in, position + 10, layout);
      return;
    }
    position += 2 + static_cast<std::streamoff>(length);
  }
}

// A PNG's EXIF block is its eXIf chunk, which comes before the image data.
void ReadPngLayout(std::istream& in, StoredLayout& layout) {
  std::array<uint8_t, 8> chunk{};
  std::streamoff position = 8;
  while (in.seekg(position) && ReadBytes(in, chunk.data(), 8)) {
    const std::string type(chunk.begin() + 4, chunk.end());
    if (type == "IDAT" || type == "IEND") return;
    if (type == "eXIf") {
      ReadTiffLayout(in, position + 8, layout);
      return;
    }
    position += 12 + static_cast<std::streamoff>(BigEndian(chunk.data(), 4));
  }
}

}  // namespace

StoredLayout ReadStoredLayout(const std::string& path) {
  StoredLayout layout;
  std::ifstream in(path, std::ios::binary);
  std::array<uint8_t, 8> start{};
  if (!ReadBytes(in, start.data(), 8)) return layout;
  if (start[0] == 0xFF && start[1] == 0xD8) {
    ReadJpegLayout(in, layout);
  } else if (start[0] == 0x89 && start[1] == 'P' && start[2] == 'N' && start[3] == 'G') {
    ReadPngLayout(in, layout);
  } else {
    ReadTiffLayout(in, 0, layout);
  }
  return layout;
}

}  // namespace tovrel::cli
