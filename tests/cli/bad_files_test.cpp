// The tool on awkward real-world files: each gets a clear outcome, none crashes or half-writes.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace tovrel::e2e {
namespace {

struct BadCase {
  std::string ori, smooth;  // relative to the bad-files folder
  int status;
  std::string message;  // standard error contains it ("" for a clean run)
};

const std::vector<BadCase> kCases = {
    // Unreadable or broken: refused, naming the file.
    {"empty.png", "empty.png", 1, "': cannot read the image: the file is empty"},
    {"x.png", "x.png", 1, "': cannot read the image: not an image"},
    {"truncated_tiny.jpg", "truncated_tiny.jpg", 1, "cannot read the image"},
    {"truncated_half.png", "truncated_half.png", 1, "cannot read the image"},
    {"corrupt_crc.png", "corrupt_crc.png", 1, "(libpng error: IDAT: CRC error)"},
    {"corrupt_data.png", "corrupt_data.png", 1, "cannot read the image"},
    {"huge_dims.png", "huge_dims.png", 1, "its dimensions are too large for the image reader"},
    {"animated.gif", "animated.gif", 1, "not an image in a readable format"},
    {"multipage_f64_rgb.tif", "multipage_f64_rgb.tif", 1, "sample depth is not supported"},
    // Readable, but not 8-bit grey or colour: refused with the reason.
    {"u16_gray_le.tif", "u16_gray_le.tif", 1, "has 16-bit unsigned samples"},
    {"u16_gray_be.tif", "u16_gray_be.tif", 1, "has 16-bit unsigned samples"},
    {"u16_gray.png", "u16_gray.png", 1, "has 16-bit unsigned samples"},
    {"u16_rgb.png", "u16_rgb.png", 1, "has 16-bit unsigned samples"},
    {"s16_gray.tif", "s16_gray.tif", 1, "has 16-bit signed samples"},
    {"f32_gray.tif", "f32_gray.tif", 1, "has 32-bit float samples"},
    {"f32_rgb_sgilog.tif", "f32_rgb_sgilog.tif", 1, "has 32-bit float samples"},
    {"s8_gray.tif", "s8_gray.tif", 1, "has 8-bit signed samples"},
    // A translucent alpha channel: refused, with the way out.
    {"gray_alpha.png", "gray_alpha.png", 1,
     "has 4 channels; only grey (1 channel) and colour (3 channels) images are supported, without "
     "alpha; its alpha channel is not fully opaque: flatten the image onto a background first"},
    {"palette_trns.png", "palette_trns.png", 1, "flatten the image onto a background first"},
    // Readable as 8-bit grey or colour: processed.
    {"rgba_logo.png", "rgba_logo.png", 0,
     "' has an alpha channel that is fully opaque, which is dropped: the image is used with 3 "
     "channel(s)"},
    {"two_channel.tif", "two_channel.tif", 0, "' stores an alpha channel, which the reader drops"},
    {"palette.png", "palette.png", 0, ""},
    {"bilevel_1bit.png", "bilevel_1bit.png", 0, ""},
    {"cmyk.jpg", "cmyk.jpg", 0, ""},
    {"progressive.jpg", "progressive.jpg", 0, ""},
    {"gray.jpg", "gray.jpg", 0, ""},
    {"exif_rotate90.jpg", "exif_rotate90.jpg", 0, "' has EXIF orientation 6, which is not applied"},
    {"png_named.jpg", "png_named.jpg", 0, ""},
    {"name with spaces and \xc3\xbc.png", "name with spaces and \xc3\xbc.png", 0, ""},
    {"truncated_half.jpg", "truncated_half.jpg", 0, "warning: OriImg"},  // decodes, half grey
    {"multipage.tif", "multipage.tif", 0, "holds 2 pages; only the first is used"},
    // Mismatched pairs.
    {"pair_colour_vs_grey/ori.png", "pair_colour_vs_grey/smooth.png", 1,
     "has 3 channel(s) but SmoothImg"},
    {"pair_grey_vs_colour/ori.png", "pair_grey_vs_colour/smooth.png", 1,
     "has 1 channel(s) but SmoothImg"},
    {"pair_size_off_by_one/ori.png", "pair_size_off_by_one/smooth.png", 1,
     "is 451x300 pixels but SmoothImg"},
    {"pair_transposed/ori.png", "pair_transposed/smooth.png", 1, "is 451x300 pixels but SmoothImg"},
    {"pair_depth/ori.png", "pair_depth/smooth.png", 1, "has 16-bit unsigned samples"},
    {"pair_exif_rotated/ori.jpg", "pair_exif_rotated/smooth.png", 0,
     "OriImg '"},  // both read as stored, with a warning
};

TEST(BadFiles, EachGetsAClearOutcome) {
  const std::string data = SharedData();
  if (data.empty()) GTEST_SKIP() << "no shared data beside the repository (" TOVREL_SHARED_DATA ")";
  for (const BadCase& c : kCases) {
    TempDir dir;
    const ToolRun run = RunTool(
        {data + "/bad/" + c.ori, data + "/bad/" + c.smooth, dir / "out.png", dir / "map.png"});
    EXPECT_EQ(run.status, c.status) << c.ori << ": " << run.err;
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "") << c.ori;
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.ori << ": " << run.err;
    }
    if (c.status == 0) {
      EXPECT_EQ(dir.Files(), (std::vector<std::string>{"map.png", "out.png"})) << c.ori;
    } else {
      // One line naming the file, and at most the library's own report after it.
      const std::string first = run.err.substr(0, run.err.find('\n') + 1);
      const std::string rest = run.err.substr(first.size());
      const bool namesTheFile =
          first.find(c.ori) != std::string::npos || first.find(c.smooth) != std::string::npos;
      EXPECT_TRUE(namesTheFile) << c.ori << ": " << run.err;
      EXPECT_TRUE(rest.empty() ||
                  (rest.rfind("OpenCV Error: ", 0) == 0 && rest.find('\n') == rest.size() - 1))
          << c.ori << ": " << run.err;
      EXPECT_EQ(dir.Files(), std::vector<std::string>{}) << c.ori;
    }
  }
}

}  // namespace
}  // namespace tovrel::e2e
