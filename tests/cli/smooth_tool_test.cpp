// End-to-end runs of tovrel-smooth: the banner, a run as a user makes it, and refusals that leave
// every file as it was, the photo above all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace tovrel::e2e {
namespace {

// The photo is 7 x 5 pixels, a size that the JPEG 2000 refusal below quotes in its message.
const std::string kPhoto = std::string(TOVREL_FIXTURES) + "/tiny/ori.png";
// The photo smoothed by the published method with the default weights.
const std::string kSmoothed = std::string(TOVREL_FIXTURES) + "/tiny/smooth.png";

ToolRun Smooth(const std::vector<std::string>& arguments) {
  return RunTool(arguments, TOVREL_SMOOTH_BINARY);
}

// The largest difference between two samples at the same place, over all channels: pixels (10, 20,
// 30) and (10, 22, 29) give 2. A mismatch in size or type gives 256, one more than 8-bit samples
// can differ by, so it fails every bound used here. An output that could not be read comes back
// from imread as an empty image and fails the same way.
double LargestDifference(const cv::Mat& a, const cv::Mat& b) {
  // This has to come first, since absdiff throws on arrays of different size or type.
  if (a.size() != b.size() || a.type() != b.type()) return 256.0;
  cv::Mat difference;
  // Reshaping to one channel lays the channels side by side as columns, so minMaxLoc sees every
  // sample as a separate element.
  cv::absdiff(a.reshape(1), b.reshape(1), difference);
  double largest = 0.0;
  cv::minMaxLoc(difference, nullptr, &largest);
  return largest;
}

TEST(Smooth, FewerThanTwoNamesPrintTheBanner) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {kPhoto}}) {
    const ToolRun run = Smooth(arguments);
    // Asking for the banner counts as success, so it goes to standard output with status 0 and
    // leaves standard error empty.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "L0 gradient minimisation: the smoothed image that tovrel takes\n"
              "Usage: " TOVREL_SMOOTH_BINARY " IN OUT [lambda] [kappa]\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(Smooth, WritesTheSmoothedPhotoInTheFormatItsNameChooses) {
  TempDir dir;
  const ToolRun run = Smooth({kPhoto, dir / "smooth.png"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Joining the two streams checks in one step that both are empty.
  EXPECT_EQ(run.out + run.err, "");
  const cv::Mat expected = cv::imread(kSmoothed, cv::IMREAD_UNCHANGED);
  // A difference of one grey level per sample is tolerated against the stored result.
  EXPECT_LE(LargestDifference(cv::imread(dir / "smooth.png", cv::IMREAD_UNCHANGED), expected), 1.0);

  // The defaults given by hand, an ignored extra argument, another format.
  ASSERT_EQ(Smooth({kPhoto, dir / "same.ppm", "0.02", "2", "extra"}).status, 0);
  EXPECT_LE(LargestDifference(cv::imread(dir / "same.ppm", cv::IMREAD_UNCHANGED), expected), 1.0);

  // From lambda 5e4 on beta starts at the limit: no round runs and the photo comes back as it is.
  const ToolRun none = Smooth({kPhoto, dir / "unchanged.png", "5e4x"});
  // Ignored trailing characters only cause a warning; the run still completes with status 0.
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "tovrel-smooth: warning: lambda '5e4x': read as 50000, ignoring 'x'\n");
  // With no round run there is no rounding to allow for, so the match must be exact, unlike the
  // tolerance of 1 above.
  EXPECT_EQ(LargestDifference(cv::imread(dir / "unchanged.png", cv::IMREAD_UNCHANGED),
                              cv::imread(kPhoto, cv::IMREAD_UNCHANGED)),
            0.0);
}

TEST(Smooth, ThreadsChangeNothingAndOddCountsAreRefusedFirst) {
  TempDir dir;
  const std::string photo = std::string(TOVREL_SAMPLES) + "/coffee/ori.png";
  // The single-threaded result is the reference for the loop below, so the test stops here if that
  // run fails.
  ASSERT_EQ(RunOnThreads("1", {photo, dir / "one.png"}, TOVREL_SMOOTH_BINARY).status, 0);
  for (const char* threads : {"2", "3", "0"}) {
    const std::string name = dir / (std::string("threads") + threads + ".png");
    const ToolRun run = RunOnThreads(threads, {photo, name}, TOVREL_SMOOTH_BINARY);
    ASSERT_EQ(run.status, 0) << threads << ": " << run.err;
    // Whole files are compared byte for byte, which is stricter than comparing pixels within a
    // tolerance: splitting the work differently may not change even the last bit of the output.
    EXPECT_EQ(Contents(name), Contents(dir / "one.png")) << threads;
  }
  const ToolRun refused = RunOnThreads("-2", {photo, dir / "refused.png"}, TOVREL_SMOOTH_BINARY);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "tovrel-smooth: TOVREL_THREADS '-2' is not a thread count: give 1 for one thread, N "
            "for N threads (at most 1024) or 0 for every core\n");
  // The count is refused before an output file appears, although the photo itself is valid.
  EXPECT_FALSE(Exists(dir / "refused.png"));
}

TEST(Smooth, RefusesToReplaceThePhotoBeforeReadingIt) {
  TempDir dir;
  const std::string photo = Contents(kPhoto);
  // The test works on a copy, so a failed refusal would overwrite that copy and not the shared
  // fixture.
  std::ofstream(dir / "photo.png", std::ios::binary) << photo;
  // Not an image at all: the refusal comes before any pixel is read.
  std::ofstream(dir / "notes.png", std::ios::binary) << "not an image";
  // A hard link is a second name for the same file with no path in common, so comparing path
  // strings, even resolved ones, would not catch it.
  ASSERT_EQ(link((dir / "photo.png").c_str(), (dir / "hard.png").c_str()), 0);
  // The link's target is relative and is resolved against the folder holding the link, so it
  // points at the copy.
  ASSERT_EQ(symlink("photo.png", (dir / "link.png").c_str()), 0);
  const struct {
    std::string in, out;
  } cases[] = {{"photo.png", "photo.png"},       {"./photo.png", "photo.png"},
               {"photo.png", dir / "photo.png"}, {"photo.png", "hard.png"},
               {"link.png", "photo.png"},        {"photo.png", "link.png"},
               {"notes.png", "./notes.png"}};
  for (const auto& c : cases) {
    // The tool runs inside the folder, which lets a relative name such as "photo.png" and the
    // absolute path of the same file meet in one case.
    const ToolRun run = RunTool({c.in, c.out}, TOVREL_SMOOTH_BINARY, dir.path());
    EXPECT_EQ(run.status, 1) << c.in << " " << c.out;
    // The message repeats both names exactly as given, not in resolved form.
    EXPECT_EQ(run.err, "tovrel-smooth: OUT '" + c.out + "' is the same file as IN '" + c.in +
                           "'; the result would replace the photo\n");
  }
  EXPECT_EQ(Contents(dir / "photo.png"), photo);
  EXPECT_EQ(Contents(dir / "notes.png"), "not an image");
  // The listing also shows that no temporary file is left behind and that both links still exist.
  EXPECT_EQ(dir.Files(),
            (std::vector<std::string>{"hard.png", "link.png", "notes.png", "photo.png"}));
}

TEST(Smooth, RefusalsNameTheFileOrValueAndLeaveTheOutputAlone) {
  TempDir dir;
  // The value 300 does not fit 8 bits, so these are real 16-bit samples.
  cv::imwrite(dir / "grey16.png", cv::Mat(4, 4, CV_16UC1, cv::Scalar(300)));
  // Setting every channel to 9 makes alpha 9 as well, far from opaque, which brings out the last
  // clause of the expected message.
  cv::imwrite(dir / "rgba.png", cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(9)));
  const std::string out = dir / "out.png";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{kPhoto, out, "0"}, "tovrel-smooth: lambda 0 must be a finite number above 0\n"},
      {{kPhoto, out, "0.02", "1"}, "tovrel-smooth: kappa 1 must be a finite number above 1\n"},
      {{dir / "none.png", out},
       "tovrel-smooth: IN '" + dir / "none.png" +
           "': cannot read the image: No such file or "
           "directory\n"},
      {{dir / "grey16.png", out},
       "tovrel-smooth: IN '" + dir / "grey16.png" +
           "' has 16-bit unsigned samples; only 8-bit images are "
           "supported\n"},
      {{dir / "rgba.png", out},
       "tovrel-smooth: IN '" + dir / "rgba.png" +
           "' has 4 channels; only grey (1 channel) and colour (3 channels) images are "
           "supported, without alpha; its alpha channel is not fully opaque: flatten the image "
           "onto a background first\n"},
      {{kPhoto, dir / "missing/out.png"},
       "tovrel-smooth: OUT '" + dir / "missing/out.png" + "': cannot write the image: folder '" +
           dir / "missing" + "': No such file or directory\n"},
      {{kPhoto, dir / "out.jp2"},
       "tovrel-smooth: OUT '" + dir / "out.jp2" +
           "': cannot write the image: JPEG 2000 needs at least 32 "
           "pixels on each side, the image is 7x5\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Smooth(c.arguments);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
  // Only the two inputs remain: no refused run left an out.png, an out.jp2 or the missing folder.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"grey16.png", "rgba.png"}));

  // An unknown format: the image library's own report follows on a line of its own.
  const ToolRun unknown = Smooth({kPhoto, dir / "out.xyz"});
  EXPECT_EQ(unknown.status, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the library's report is left open.
  EXPECT_EQ(unknown.err.rfind("tovrel-smooth: OUT '" + dir / "out.xyz" +
                                  "': no image format is written for the extension 'xyz'\n"
                                  "OpenCV Error: ",
                              0),
            0u)
      << unknown.err;
}

}  // namespace
}  // namespace tovrel::e2e
