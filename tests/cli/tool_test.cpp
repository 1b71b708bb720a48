// End-to-end runs of the tool: arguments, messages, exit statuses and the files it leaves.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace tovrel::e2e {
namespace {

// Both fixtures are 7 x 5 pixels with three channels. The refusal messages, the 6 x 5 crop and the
// chain crops below are written for that size.
const std::string kOri = std::string(TOVREL_FIXTURES) + "/tiny/ori.png";
const std::string kSmooth = std::string(TOVREL_FIXTURES) + "/tiny/smooth.png";

// The text is compared whole, so wording, spacing and line ends have to match the tool's output
// byte for byte. The program name goes in unquoted, even with a space in it.
std::string Banner(const std::string& program) {
  return "Tovrel to Prevent Over-sharpenning\n"
         "This software implements the Tovrel step of \"Quorsel\"\n"
         "Usage: " +
         program + " OriImg SmoothImg OutImg [LableImg] [sigma] [wtreg]\n";
}

// Counts newline characters, so a last line without one does not count: "a\nb" gives 1. A count of
// 1 for a one-line message thus also shows that the line was ended.
size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Tool, FewerThanThreeNamesPrintTheBanner) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {}, {dir / "a.png"}, {dir / "a.png", dir / "b.png"}};
  for (const auto& arguments : cases) {
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Banner(TOVREL_BINARY));
    EXPECT_EQ(run.err, "");
  }
  // The program name is repeated exactly as it was called.
  const std::string alias = dir / "my tovrel";
  // The link's name holds a space, so the banner comes out right only if the call keeps the name
  // in one piece.
  ASSERT_EQ(symlink(TOVREL_BINARY, alias.c_str()), 0);
  EXPECT_EQ(RunTool({}, alias).out, Banner(alias));
  // a.png and b.png were just names on the command line; the link must still be alone in the
  // folder, so the banner runs created nothing.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"my tovrel"});
}

// The one-thread run is the reference: the other accepted counts must give the same bytes in both
// output files. Equal pixels in a differently encoded file would not pass.
TEST(Tool, ThreadsChangeNothingButTheTimeAndOddCountsAreRefusedFirst) {
  TempDir dir;
  // The sample enlarged to 1296 x 816, so that its moves (over 2^20 sites) are large enough to
  // be split.
  cv::Mat ori = cv::imread(std::string(TOVREL_SAMPLES) + "/coffee/ori.png");
  cv::Mat smooth = cv::imread(std::string(TOVREL_SAMPLES) + "/coffee/smooth.png");
  ASSERT_FALSE(ori.empty() || smooth.empty());
  // 1296 x 816 is 1 057 536 pixels, just above 2^20 = 1 048 576. A smaller size could drop below
  // the splitting limit, and the comparison would then no longer exercise split moves.
  cv::resize(ori, ori, cv::Size(1296, 816), 0, 0, cv::INTER_LINEAR);
  // Nearest neighbour copies samples without mixing them, so the enlarged smoothed image keeps its
  // hard edges and gains no new values.
  cv::resize(smooth, smooth, cv::Size(1296, 816), 0, 0, cv::INTER_NEAREST);
  cv::imwrite(dir / "ori.png", ori);
  cv::imwrite(dir / "smooth.png", smooth);
  const auto runOn = [&](const char* threads, const std::string& name) {
    // Sigma 1.5: five levels, few moves.
    return RunOnThreads(threads, {dir / "ori.png", dir / "smooth.png", dir / (name + ".png"),
                                  dir / (name + "_levels.png"), "1.5"});
  };
  const ToolRun one = runOn("1", "one");
  ASSERT_EQ(one.status, 0) << one.err;
  // A count of 0 is accepted too and has to give the same files as 1.
  for (const char* threads : {"2", "0"}) {
    const std::string name = std::string("threads") + threads;
    const ToolRun run = runOn(threads, name);
    ASSERT_EQ(run.status, 0) << threads << ": " << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(Contents(dir / (name + ".png")), Contents(dir / "one.png")) << threads;
    EXPECT_EQ(Contents(dir / (name + "_levels.png")), Contents(dir / "one_levels.png")) << threads;
  }
  // strtol would accept a leading blank or plus sign and stop quietly at a trailing blank or a
  // point, so these strings demand a check of the whole text. The last two test the range: 1025,
  // and a number that does not fit 32 bits.
  for (const char* threads : {"x", "-1", "2.5", " 2", "2 ", "+2", "1025", "99999999999"}) {
    const ToolRun run = runOn(threads, "refused");
    EXPECT_EQ(run.status, 1) << threads;
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    // rfind from position 0 can match at the start alone, so a result of 0 means that the output
    // begins with this text. What follows the prefix is left open.
    EXPECT_EQ(run.err.rfind(
                  std::string("tovrel: TOVREL_THREADS '") + threads + "' is not a thread count", 0),
              0u)
        << run.err;
    EXPECT_FALSE(Exists(dir / "refused.png"));
  }
}

TEST(Tool, DefaultsAndIgnoredExtraArguments) {
  TempDir dir;
  const ToolRun plain = RunTool({kOri, kSmooth, dir / "plain.png"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out + plain.err, "");  // a successful run prints nothing
  // Without a fourth name no label map is written, and no temporary file stays behind either.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"plain.png"});

  // Sigma 3 and wtreg 4 are the defaults: spelling them out must give the bytes of the run that
  // left them out.
  EXPECT_EQ(RunTool({kOri, kSmooth, dir / "explicit.png", dir / "l1.png", "3", "4"}).status, 0);
  // Arguments after the sixth are not even parsed as numbers: "x" does not fail the run.
  EXPECT_EQ(RunTool({kOri, kSmooth, dir / "extra.png", dir / "l2.png", "3", "4", "9", "x"}).status,
            0);
  EXPECT_EQ(Contents(dir / "plain.png"), Contents(dir / "explicit.png"));
  EXPECT_EQ(Contents(dir / "plain.png"), Contents(dir / "extra.png"));
  EXPECT_EQ(Contents(dir / "l1.png"), Contents(dir / "l2.png"));
}

TEST(Tool, NumericArgumentsAsTheCRuntimeReadsThem) {
  TempDir dir;
  // 2.5abc reads as 2.5: eight levels, label map in steps of 255 / 8 = 31.
  ASSERT_EQ(RunTool({kOri, kSmooth, dir / "a.png", dir / "a_map.png", "2.5abc", "0"}).status, 0);
  // IMREAD_UNCHANGED keeps the map in one channel. The default mode would turn it into three, and
  // the uchar iterator below would not fit the image.
  const cv::Mat map = cv::imread(dir / "a_map.png", cv::IMREAD_UNCHANGED);
  // Levels 0 to 7 become 0, 31, 62 and so on up to 217, so a remainder means a sample that names
  // no level.
  for (auto it = map.begin<uchar>(); it != map.end<uchar>(); ++it) EXPECT_EQ(*it % 31, 0);
  // A wtreg of 0.9 has to act like the 0 of the first run, as an integer read stops at the point.
  // Rounding it to 1 would bring in smoothness costs.
  ASSERT_EQ(RunTool({kOri, kSmooth, dir / "b.png", dir / "b_map.png", "2.5", "0.9"}).status, 0);
  EXPECT_EQ(Contents(dir / "a_map.png"), Contents(dir / "b_map.png"));
}

// Builds one file per kind of unusable input, then checks that a refused run exits with 1, names
// the file at fault and leaves the folder as it was.
TEST(Tool, RefusesInputsItCannotWorkOn) {
  TempDir dir;
  const cv::Mat colour = cv::imread(kOri, cv::IMREAD_UNCHANGED);
  cv::Mat grey, wide, alpha, signedBytes;
  cv::extractChannel(colour, grey, 0);
  // The factor 257 maps 255 to 65535, so the 16-bit copy spans its full range.
  colour.convertTo(wide, CV_16U, 257);
  cv::Mat planes[] = {colour, grey};
  cv::merge(planes, 2, alpha);
  // Shifting by 128 moves 0..255 onto -128..127 without clipping.
  grey.convertTo(signedBytes, CV_8S, 1, -128);
  cv::imwrite(dir / "grey.png", grey);
  cv::imwrite(dir / "wide.png", wide);
  cv::imwrite(dir / "alpha.png", alpha);
  // One column narrower than the fixture and otherwise alike, so the size is the sole difference.
  cv::imwrite(dir / "small.png", colour(cv::Rect(0, 0, 6, 5)));
  // TIFF can store signed samples and PNG cannot, hence the other format for this one file.
  cv::imwrite(dir / "signed.tif", signedBytes);
  {
    std::FILE* f = std::fopen((dir / "empty.png").c_str(), "w");
    std::fclose(f);
  }
  {
    std::FILE* f = std::fopen((dir / "text.png").c_str(), "w");
    std::fputs("hello", f);
    std::fclose(f);
  }
  // Taken once the inputs are written and before the first run. It is the listing that later runs
  // must leave unchanged, so further inputs have to be created above this line.
  const std::vector<std::string> inputs = dir.Files();

  // `message` is the expected start of the error output. The two signed cases give both lines in
  // full; their line numbers 97 and 98 are the ones the core's depth test expects too.
  const struct {
    std::string ori, smooth, message;
  } cases[] = {
      {kOri, dir / "grey.png", "tovrel: OriImg '" + kOri + "' has 3 channel(s) but SmoothImg"},
      {kOri, dir / "small.png", "tovrel: OriImg '" + kOri + "' is 7x5 pixels but SmoothImg"},
      {kOri, dir / "wide.png",
       "tovrel: SmoothImg '" + dir / "wide.png" + "' has 16-bit unsigned samples"},
      {dir / "alpha.png", kSmooth, "tovrel: OriImg '" + dir / "alpha.png" + "' has 4 channels"},
      {dir / "empty.png", kSmooth,
       "tovrel: OriImg '" + dir / "empty.png" + "': cannot read the image: the file is empty"},
      {kOri, dir / "text.png",
       "tovrel: SmoothImg '" + dir / "text.png" + "': cannot read the image: not an image"},
      // The core's own report follows a line that names the file.
      {dir / "signed.tif", dir / "signed.tif",
       "tovrel: OriImg '" + dir / "signed.tif" +
           "' has 8-bit signed samples; only unsigned samples are supported\n"
           "OpenCV Error: Assertion failed (iimg.depth() != sizeof(uchar)) in unknown function, "
           "file tovrel.cpp, line 97\n"},
      {dir / "grey.png", dir / "signed.tif",
       "tovrel: SmoothImg '" + dir / "signed.tif" +
           "' has 8-bit signed samples; only unsigned samples are supported\n"
           "OpenCV Error: Assertion failed (simg.depth() != sizeof(uchar)) in unknown function, "
           "file tovrel.cpp, line 98\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = RunTool({c.ori, c.smooth, dir / "out.png", dir / "map.png"});
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    // A message without a newline counts 0 and stands for a one-line report. The signed cases
    // count 2, for the tool's line and the core's.
    EXPECT_EQ(LineCount(run.err), LineCount(c.message) > 1 ? 2u : 1u) << run.err;
    EXPECT_EQ(dir.Files(), inputs);
  }
}

TEST(Tool, OutImgReplacesAnInputInPlace) {
  TempDir dir;
  ASSERT_EQ(RunTool({kOri, kSmooth, dir / "reference.png"}).status, 0);
  const std::string smooth = dir / "smooth.png";
  { std::ofstream(smooth, std::ios::binary) << Contents(kSmooth); }
  // The temporary stream above closes at the end of its statement, so the copy is complete before
  // the tool reads it. The same path is then input and output, and the result must equal the run
  // with separate files.
  ASSERT_EQ(RunTool({kOri, smooth, smooth}).status, 0);
  EXPECT_EQ(Contents(smooth), Contents(dir / "reference.png"));
}

// While it lives, files written by this process and its children may grow to `bytes` only; a
// write beyond fails with EFBIG, the signal being ignored, as on a full disk or quota.
class FileSizeLimit {
 public:
  // Lowers the soft limit alone. The hard limit stays, as an unprivileged process could not raise
  // it again and the destructor would fail to restore the old value.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    // SIGXFSZ ends a process by default. An ignored signal stays ignored across exec, so the tool
    // started meanwhile sees a failing write instead of being killed.
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    // The limit goes back first: with the old handler restored under the small limit, a long write
    // could still end the test process.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
};

TEST(Tool, AFailedWriteLeavesEveryFileAsItWas) {
  TempDir dir;
  // Grey blocks with hard edges and a softer original: the result differs from the smoothed
  // input, and as PNG it is far smaller than the uncompressed label map.
  cv::Mat blocks(16, 16, CV_8UC1), smooth, ori;
  cv::randu(blocks, 0, 256);
  cv::resize(blocks, smooth, cv::Size(), 8, 8, cv::INTER_NEAREST);
  cv::GaussianBlur(smooth, ori, cv::Size(0, 0), 2.0);
  cv::imwrite(dir / "ori.png", ori);
  cv::imwrite(dir / "smooth.png", smooth);
  ASSERT_EQ(RunTool({dir / "ori.png", dir / "smooth.png", dir / "new.png", dir / "new.pgm"}).status,
            0);
  // The sizes of a successful run set the limits below, so the later runs must use the same images
  // and arguments to give files of the same length.
  const auto resultBytes = static_cast<rlim_t>(Contents(dir / "new.png").size());
  const auto mapBytes = static_cast<rlim_t>(Contents(dir / "new.pgm").size());
  // The limit `resultBytes` must let OutImg through and stop the map. The images are 16 * 8 = 128
  // pixels a side, so the map holds 16384 bytes besides its header.
  ASSERT_LT(resultBytes + 100, mapBytes);
  ASSERT_EQ(std::remove((dir / "new.png").c_str()), 0);
  ASSERT_EQ(std::remove((dir / "new.pgm").c_str()), 0);
  { std::ofstream(dir / "out.png") << "the last result"; }
  { std::ofstream(dir / "map.pgm") << "the last map"; }

  // A file may grow to exactly the limit, so `resultBytes - 1` fails OutImg by one byte, while
  // `resultBytes` lets it finish and fails the map. In the last case a late failure must not cost
  // the user the input that OutImg names.
  const struct {
    const char* what;
    std::string outImg;
    rlim_t limit;
    std::string failing;
  } cases[] = {
      {"OutImg fails", dir / "out.png", resultBytes - 1, "OutImg '" + dir / "out.png"},
      {"LableImg fails", dir / "out.png", resultBytes, "LableImg '" + dir / "map.pgm"},
      {"LableImg fails, OutImg names SmoothImg", dir / "smooth.png", resultBytes,
       "LableImg '" + dir / "map.pgm"},
  };
  const std::vector<std::string> files = dir.Files();
  std::vector<std::string> contents;
  for (const std::string& name : files) contents.push_back(Contents(dir / name));
  for (const auto& c : cases) {
    ToolRun run;
    {
      // The limit lives in this inner block, so it is lifted before the checks read files or
      // report.
      const FileSizeLimit limit(c.limit);
      run = RunTool({dir / "ori.png", dir / "smooth.png", c.outImg, dir / "map.pgm"});
    }
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err, "tovrel: " + c.failing + "': cannot write the image: File too large\n")
        << c.what;
    EXPECT_EQ(dir.Files(), files) << c.what << ": no temporary left";
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(Contents(dir / files[i]), contents[i]) << c.what << ": " << files[i] << " changed";
    }
  }
}

TEST(Tool, ColourInColourOutWithAGreyLabelMap) {
  TempDir dir;
  ASSERT_EQ(RunTool({kOri, kSmooth, dir / "out.PNG", dir / "map.bmp"}).status, 0);
  // A PNG file starts with one non-text byte followed by the letters PNG, so characters 1 to 3
  // show that the upper-case extension chose the format.
  EXPECT_EQ(Contents(dir / "out.PNG").substr(1, 3), "PNG");
  EXPECT_EQ(cv::imread(dir / "out.PNG", cv::IMREAD_UNCHANGED).type(), CV_8UC3);
  const cv::Mat map = cv::imread(dir / "map.bmp", cv::IMREAD_UNCHANGED);
  EXPECT_EQ(map.type(), CV_8UC1);
  EXPECT_EQ(map.size(), cv::Size(7, 5));
}

TEST(Tool, SingleRowsColumnsAndPixelsAreLabelledAsChains) {
  TempDir dir;
  const cv::Mat ori = cv::imread(kOri, cv::IMREAD_UNCHANGED);
  const cv::Mat smooth = cv::imread(kSmooth, cv::IMREAD_UNCHANGED);
  // A full row, a full column and one pixel. The three sizes differ, so a map.png left over from
  // the round before would fail the size check.
  for (const cv::Rect& crop : {cv::Rect(0, 2, 7, 1), cv::Rect(3, 0, 1, 5), cv::Rect(4, 4, 1, 1)}) {
    cv::imwrite(dir / "o.png", ori(crop));
    cv::imwrite(dir / "s.png", smooth(crop));
    const ToolRun run = RunTool({dir / "o.png", dir / "s.png", dir / "out.png", dir / "map.png"});
    EXPECT_EQ(run.status, 0) << crop << run.err;
    EXPECT_EQ(cv::imread(dir / "map.png", cv::IMREAD_UNCHANGED).size(), crop.size());
  }
}

}  // namespace
}  // namespace tovrel::e2e
