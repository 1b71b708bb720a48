// Command lines as users type them: the exit status, every line on standard error and the files
// left behind, one row per situation. Each row runs in a folder of its own that holds the 7 x 5
// fixture pair as ori.png and smooth.png plus what the row prepares; names are relative to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace tovrel::e2e {
namespace {

const std::string kFixtures = std::string(TOVREL_FIXTURES) + "/tiny/";

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A PNG whose header claims 65535 x 65535 pixels, more than the reader accepts.
void WriteHugePng(const std::string& path) {
  std::string png = Contents(kFixtures + "ori.png");
  png.replace(16, 8, BigEndian(65535) + BigEndian(65535));
  png.replace(29, 4, BigEndian(Crc32(png.substr(12, 17))));
  Write(path, png);
}

// A grey-and-alpha TIFF, 7 x 5, uncompressed: the reader returns its grey only.
void WriteGreyAlphaTiff(const std::string& path) {
  const auto le16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  const auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  const uint32_t width = 7, height = 5, pixels = 2 * width * height;
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {{256, 3, width},  {257, 3, height}, {258, 3, 8}, {259, 3, 1},
                 {262, 3, 1},      {273, 4, 8},      {277, 3, 2}, {278, 3, height},
                 {279, 4, pixels}, {284, 3, 1},      {338, 3, 2}};
  std::string tiff = "II" + le16(42) + le32(8 + pixels);
  for (uint32_t i = 0; i < pixels; ++i) tiff += static_cast<char>(i % 2 == 0 ? 40 + i : 255);
  tiff += le16(sizeof entries / sizeof entries[0]);
  for (const auto& e : entries) {
    tiff += le16(e.tag) + le16(e.type) + le32(1) +
            (e.type == 3 ? le16(e.value) + le16(0) : le32(e.value));
  }
  Write(path, tiff + le32(0));
}

// The fixture as a JPEG with an EXIF block saying "rotate 90 degrees to display".
void WriteRotatedJpeg(const std::string& path) {
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", cv::imread(kFixtures + "ori.png", cv::IMREAD_UNCHANGED), jpeg);
  const std::string tiff = std::string("MM\0\x2a\0\0\0\x08\0\x01", 10) +
                           std::string("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) +
                           std::string(4, '\0');
  const std::string app1 = std::string("\xFF\xE1", 2) +
                           BigEndian(static_cast<uint32_t>(2 + 6 + tiff.size())).substr(2) +
                           std::string("Exif\0\0", 6) + tiff;
  const std::string bytes(jpeg.begin(), jpeg.end());
  Write(path, bytes.substr(0, 2) + app1 + bytes.substr(2));
}

struct CommandCase {
  std::string what;  // the situation, for failure reports
  std::function<void(const TempDir&)> prepare;
  std::vector<std::string> arguments;
  int status;
  std::vector<std::string> errLines;  // standard error: exactly these lines, each starting so
  std::vector<std::string> files;     // the folder's entries afterwards, besides the fixtures
  std::function<void(const TempDir&)> check = nullptr;
};

const auto kNothing = [](const TempDir&) {};
const char* const kNoWriter =
    "OpenCV Error: Unspecified error (could not find a writer for the specified extension) in "
    "imwrite, file ";
const char* const kTooLarge =
    "Smooth cost term was larger than GCO_MAX_ENERGYTERM; danger of integer overflow.";

std::vector<CommandCase> Cases() {
  const std::vector<std::string> written = {"map.png", "out.png"};
  return {
      // Names that no writer takes, refused before any file is read (OriImg is missing here).
      {"a sigma where LableImg goes",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "2"},
       1,
       {"tovrel: LableImg '2': the name has no extension to choose an image format", kNoWriter},
       {}},
      {"an OutImg format no writer has",
       kNothing,
       {"absent.png", "smooth.png", "out.gif"},
       1,
       {"tovrel: OutImg 'out.gif': no image format is written for the extension 'gif'", kNoWriter},
       {}},
      {"avif",
       kNothing,
       {"ori.png", "smooth.png", "out.avif"},
       1,
       {"tovrel: OutImg 'out.avif': no image format is written for the extension 'avif'",
        kNoWriter},
       {}},
      {"no extension",
       kNothing,
       {"ori.png", "smooth.png", "out"},
       1,
       {"tovrel: OutImg 'out': the name has no extension to choose an image format", kNoWriter},
       {}},
      {"a LableImg no writer takes",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.xyz"},
       1,
       {"tovrel: LableImg 'map.xyz': no image format", kNoWriter},
       {}},
      {"an OutImg extension no writer has",
       kNothing,
       {"ori.png", "smooth.png", "out.xyz"},
       1,
       {"tovrel: OutImg 'out.xyz': no image format is written for the extension 'xyz'", kNoWriter},
       {}},
      {"a missing OriImg",
       kNothing,
       {"absent.png", "smooth.png", "out.png"},
       1,
       {"tovrel: OriImg 'absent.png': cannot read the image: No such file or directory\n"},
       {}},
      {"a missing SmoothImg",
       kNothing,
       {"ori.png", "absent.png", "out.png"},
       1,
       {"tovrel: SmoothImg 'absent.png': cannot read the image: No such file or directory\n"},
       {}},
      {"a missing folder",
       kNothing,
       {"ori.png", "smooth.png", "nodir/out.png"},
       1,
       {"tovrel: OutImg 'nodir/out.png': cannot write the image: folder 'nodir': No such file or "
        "directory"},
       {}},
      {"a read-only folder",
       [](const TempDir& d) { mkdir((d / "ro").c_str(), 0555); },
       {"ori.png", "smooth.png", "ro/out.png"},
       1,
       {"tovrel: OutImg 'ro/out.png': cannot write the image: folder 'ro': Permission denied"},
       {"ro"}},
      // The optimiser's refusals, at once, after a line naming the values.
      {"sigma 1000 on a 7 x 5 image",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "1000"},
       1,
       {"tovrel: wtreg 4 is too large: sigma 1000 gives 3001 blur level(s), so the smoothness "
        "terms reach 36000000, above 10000000; wtreg may be at most 1\n",
        std::string(kTooLarge) + "\n"},
       {}},
      {"wtreg just too large",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "3", "123457"},
       1,
       {"tovrel: wtreg 123457 is too large: sigma 3 gives 10 blur level(s)",
        std::string(kTooLarge) + "\n"},
       {}},
      {"wtreg beyond 32 bits",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "3", "99999999999"},
       1,
       {"tovrel: warning: wtreg '99999999999' is beyond the 32-bit range; read as 2147483647\n",
        "tovrel: wtreg 2147483647 is too large", std::string(kTooLarge) + "\n"},
       {}},
      {"a negative wtreg",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "3", "-1"},
       1,
       {"tovrel: wtreg -1 is negative",
        "Non-submodular expansion term detected; smooth costs must be a metric for expansion\n"},
       {}},
      {"sigma without a number",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "abc"},
       1,
       {"tovrel: warning: sigma 'abc' holds no number; read as 0\n",
        "tovrel: sigma 0 gives 1 blur level(s); the labelling needs at least 2",
        "Number of labels must be >= 2\n"},
       {}},
      {"sigma 0",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "0"},
       1,
       {"tovrel: sigma 0 gives 1 blur level(s)", "Number of labels must be >= 2\n"},
       {}},
      {"sigma nan",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "nan"},
       1,
       {"tovrel: sigma nan is not a number\n"},
       {}},
      {"sigma below -0.5",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "-0.6px"},
       1,
       {"tovrel: warning: sigma '-0.6px': read as -0.6, ignoring 'px'\n",
        "tovrel: sigma -0.6 is below -0.5"},
       {}},
      {"sigma 1e30",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "1e30"},
       1,
       {"tovrel: sigma 1e+30 is too large"},
       {}},
      {"more levels than memory",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "1e6", "0"},
       1,
       {"tovrel: SmoothImg 'smooth.png' is 7x5 pixels; with 3000001 blur levels the run needs "
        "about "},
       {}},
      // Numbers with text the C runtime ignores: the specified value and a warning.
      {"wtreg 1e3",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "3", "1e3"},
       0,
       {"tovrel: warning: wtreg '1e3': read as 1, ignoring 'e3'\n"},
       written},
      {"wtreg 4.9",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "3", "4.9"},
       0,
       {"tovrel: warning: wtreg '4.9': read as 4, ignoring '.9'\n"},
       written},
      {"wtreg 0x10",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "3", "0x10"},
       0,
       {"tovrel: warning: wtreg '0x10': read as 0, ignoring 'x10'\n"},
       written},
      {"wtreg abc and sigma 3x",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "3x", "abc"},
       0,
       {"tovrel: warning: sigma '3x': read as 3, ignoring 'x'\n",
        "tovrel: warning: wtreg 'abc' holds no number; read as 0\n"},
       written},
      // No output destroys an input or the other output; the files are compared, not the names.
      {"LableImg naming OriImg",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "./ori.png"},
       1,
       {"tovrel: LableImg './ori.png' is the same file as OriImg 'ori.png'; the label map would "
        "replace it\n"},
       {}},
      {"LableImg linked to SmoothImg",
       [](const TempDir& d) { symlink("smooth.png", (d / "s.png").c_str()); },
       {"ori.png", "smooth.png", "out.png", "s.png"},
       1,
       {"tovrel: LableImg 's.png' is the same file as SmoothImg 'smooth.png'"},
       {"s.png"}},
      {"LableImg naming OutImg",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "out.png"},
       1,
       {"tovrel: LableImg 'out.png' is the same file as OutImg 'out.png'"},
       {}},
      {"OutImg replacing SmoothImg in place",
       kNothing,
       {"ori.png", "smooth.png", "smooth.png"},
       0,
       {},
       {}},
      // Existing outputs: their permission holds, and links are written through.
      {"a read-only OutImg",
       [](const TempDir& d) {
         Write(d / "old.png", "precious");
         chmod((d / "old.png").c_str(), 0444);
       },
       {"ori.png", "smooth.png", "old.png"},
       1,
       {"tovrel: OutImg 'old.png': cannot write the image: Permission denied\n"},
       {"old.png"},
       [](const TempDir& d) { EXPECT_EQ(Contents(d / "old.png"), "precious"); }},
      {"OutImg a link to a file",
       [](const TempDir& d) {
         mkdir((d / "real").c_str(), 0755);
         Write(d / "real/out.png", "old");
         symlink("real/out.png", (d / "out.png").c_str());
       },
       {"ori.png", "smooth.png", "out.png"},
       0,
       {},
       {"out.png", "real"},
       [](const TempDir& d) {
         struct stat info {};
         ASSERT_EQ(lstat((d / "out.png").c_str(), &info), 0);
         EXPECT_TRUE(S_ISLNK(info.st_mode));
         EXPECT_EQ(cv::imread(d / "real/out.png").size(), cv::Size(7, 5));
         EXPECT_EQ(TempDir::Entries(d / "real"), std::vector<std::string>{"out.png"});
       }},
      {"OutImg a link to a file still to be made",
       [](const TempDir& d) {
         mkdir((d / "real").c_str(), 0755);
         symlink("real/new.png", (d / "out.png").c_str());
       },
       {"ori.png", "smooth.png", "out.png"},
       0,
       {},
       {"out.png", "real"},
       [](const TempDir& d) {
         EXPECT_EQ(cv::imread(d / "real/new.png").size(), cv::Size(7, 5));
         EXPECT_EQ(cv::imread(d / "out.png").size(), cv::Size(7, 5));
       }},
      // Files the reader refuses or reads with a loss: each named.
      {"signed samples",
       [](const TempDir& d) {
         cv::Mat grey = cv::imread(kFixtures + "ori.png", cv::IMREAD_GRAYSCALE), signedBytes;
         grey.convertTo(signedBytes, CV_8S, 1, -128);
         cv::imwrite(d / "signed.tif", signedBytes);
       },
       {"signed.tif", "signed.tif", "out.png"},
       1,
       {"tovrel: OriImg 'signed.tif' has 8-bit signed samples; only unsigned samples are "
        "supported\n",
        "OpenCV Error: Assertion failed (iimg.depth() != sizeof(uchar)) in unknown function, file "
        "tovrel.cpp, line 97\n"},
       {"signed.tif"}},
      {"dimensions beyond the reader's limit",
       [](const TempDir& d) { WriteHugePng(d / "huge.png"); },
       {"huge.png", "smooth.png", "out.png"},
       1,
       {"tovrel: OriImg 'huge.png': cannot read the image: its dimensions are too large for the "
        "image reader (pixels <= CV_IO_MAX_IMAGE_PIXELS)\n"},
       {"huge.png"}},
      {"grey and alpha",
       [](const TempDir& d) { WriteGreyAlphaTiff(d / "two.tif"); },
       {"two.tif", "two.tif", "out.png"},
       0,
       {"tovrel: warning: OriImg 'two.tif' stores an alpha channel, which the reader drops",
        "tovrel: warning: SmoothImg 'two.tif' stores an alpha channel, which the reader drops"},
       {"out.png", "two.tif"}},
      {"an EXIF-rotated JPEG",
       [](const TempDir& d) { WriteRotatedJpeg(d / "rotated.jpg"); },
       {"rotated.jpg", "smooth.png", "out.png"},
       0,
       {"tovrel: warning: OriImg 'rotated.jpg' has EXIF orientation 6, which is not applied"},
       {"out.png", "rotated.jpg"}},
      {"more than 255 levels",
       kNothing,
       {"ori.png", "smooth.png", "out.png", "map.png", "85", "0"},
       0,
       {"tovrel: warning: LableImg 'map.png': sigma 85 gives 256 blur levels, more than 255, so "
        "the label map comes out all 0\n"},
       written},
      {"a plain run", kNothing, {"ori.png", "smooth.png", "out.png", "map.png"}, 0, {}, written},
  };
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end + 1 - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(CommandLines, EachSituationGetsItsStatusMessagesAndFiles) {
  for (const CommandCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Write(dir / "ori.png", Contents(kFixtures + "ori.png"));
    Write(dir / "smooth.png", Contents(kFixtures + "smooth.png"));
    c.prepare(dir);
    std::map<std::string, std::string> before;
    for (const std::string& name : dir.Files()) {
      struct stat info {};
      if (stat((dir / name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        before[name] = Contents(dir / name);
      }
    }

    const ToolRun run = RunTool(c.arguments, TOVREL_BINARY, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), c.errLines.size()) << run.err;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(c.errLines[i], 0), 0u) << lines[i];
      EXPECT_EQ(lines[i].back(), '\n');
    }
    std::vector<std::string> expected = {"ori.png", "smooth.png"};
    expected.insert(expected.end(), c.files.begin(), c.files.end());
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(dir.Files(), expected);
    if (c.status != 0) {
      for (const auto& [name, contents] : before) EXPECT_EQ(Contents(dir / name), contents) << name;
    }
    if (c.check) c.check(dir);
  }
}

}  // namespace
}  // namespace tovrel::e2e
