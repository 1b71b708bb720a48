// The tool on crops of real photographs: every pixel comes from the blur level its label names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "blur_levels.h"
#include "tool_runner.h"

namespace tovrel::e2e {
namespace {

struct Photo {
  const char* pair;
  const char* smoothed;
  // In the order x, y, width, height, so the first crop is 96 wide and 80 high.
  cv::Rect crop;
};

// Regions with strong edges; smooth_cvl0 is a poor smoother's output, kept for variety.
const Photo kPhotos[] = {{"astronaut", "smooth.png", {180, 60, 96, 80}},
                         {"coffee", "smooth.png", {180, 40, 90, 70}},
                         {"camera", "smooth.png", {200, 80, 80, 96}},
                         {"camera", "smooth_cvl0.png", {100, 300, 64, 64}}};

TEST(Photos, EveryPixelComesFromItsLabelledLevel) {
  const std::string data = SharedData();
  // The photographs are optional, so their absence skips the test instead of failing it.
  if (data.empty())
    GTEST_SKIP() << "no shared photographs beside the repository (" TOVREL_SHARED_DATA ")";
  TempDir dir;
  for (const Photo& photo : kPhotos) {
    const std::string folder = data + "/pairs/" + photo.pair + "/";
    // The crop is a view that keeps the loaded pixels alive. An unreadable file gives an empty
    // image, and cropping that throws.
    const cv::Mat ori = cv::imread(folder + "ori.png", cv::IMREAD_UNCHANGED)(photo.crop);
    const cv::Mat smooth = cv::imread(folder + photo.smoothed, cv::IMREAD_UNCHANGED)(photo.crop);
    cv::imwrite(dir / "ori.png", ori);
    cv::imwrite(dir / "smooth.png", smooth);
    // Each sigma is paired with the number of blur levels expected for it.
    for (const auto& [sigma, levels] :
         std::vector<std::pair<std::string, int>>{{"3", 10}, {"1.5", 5}}) {
      const ToolRun run = RunTool(
          {dir / "ori.png", dir / "smooth.png", dir / "out.png", dir / "map.png", sigma, "4"});
      ASSERT_EQ(run.status, 0) << run.err;
      const cv::Mat adjusted = cv::imread(dir / "out.png", cv::IMREAD_UNCHANGED);
      const cv::Mat map = cv::imread(dir / "map.png", cv::IMREAD_UNCHANGED);
      ASSERT_EQ(adjusted.type(), smooth.type());
      ASSERT_EQ(map.type(), CV_8UC1);
      ASSERT_EQ(map.size(), smooth.size());

      std::vector<cv::Mat> built(static_cast<size_t>(levels));
      LevelSchedule schedule;
      for (auto& level : built) {
        // Rebuilds the levels to compare with, each from the smoothed picture itself. The clone
        // cuts the crop loose from its photograph, because OpenCV filters may read past the edge
        // of a view, while the tool saw only the crop. Advancing afterwards gives built[0] the
        // schedule's starting state.
        BuildLevel(smooth.clone(), schedule, level);
        schedule.Advance();
      }
      // Labels are spread over the grey range: with 10 levels the step is 25 and level 9 is stored
      // as 225; with 5 it is 51 and level 4 is 204.
      const int factor = 255 / levels;
      std::vector<int> used(static_cast<size_t>(levels), 0);
      for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.cols; ++x) {
          const int value = map.at<uchar>(y, x);
          ASSERT_EQ(value % factor, 0) << photo.pair;
          const auto k = static_cast<size_t>(value / factor);
          // Divisibility alone is not enough: 250 is a multiple of 25 but would mean level 10,
          // past the end of built.
          ASSERT_LT(k, built.size());
          ++used[k];
          const size_t bytes = adjusted.elemSize();
          // Compares all channels of the pixel byte for byte, with no tolerance, as PNG is
          // lossless.
          ASSERT_EQ(std::memcmp(adjusted.ptr(y, x), built[k].ptr(y, x), bytes), 0)
              << photo.pair << " pixel " << x << "," << y << " level " << k;
        }
      }
      // A real photograph uses more than one level.
      EXPECT_GT(std::count_if(used.begin(), used.end(), [](int n) { return n > 0; }), 1)
          << photo.pair;
    }
  }
}

}  // namespace
}  // namespace tovrel::e2e
