// The progress line: drawn only on a terminal and only for runs past its delay, kept to one line
// redrawn in place, and gone when the run ends.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "tool_runner.h"

namespace tovrel::e2e {
namespace {

struct TerminalRun {
  int status = -1;
  std::string screen;  // everything the tool wrote to the terminal, control characters included
};

// Runs the tool (or `program`) with all three standard streams on a pseudo-terminal, with
// TOVREL_PROGRESS_DELAY set to `delay` when given.
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, const char* delay = nullptr,
                          const char* program = TOVREL_BINARY) {
  std::vector<char*> argv = {const_cast<char*>(program)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (delay != nullptr) setenv("TOVREL_PROGRESS_DELAY", delay, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  TerminalRun run;
  if (child < 0) return run;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      run.screen.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the tool has exited and closed the terminal
    }
  }
  close(terminal);
  int raw = 0;
  waitpid(child, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

// The line shows from the start with no delay, so the run's length does not matter.
TEST(ProgressLine, ARunOnATerminalShowsItsMovesAndLeavesNothing) {
  TempDir dir;
  // Flat blocks with hard edges and an original with soft ones, with 31 levels (sigma 10): up
  // to 930 moves.
  cv::Mat blocks(10, 12, CV_8UC1), smooth, ori;
  cv::randu(blocks, 0, 256);
  cv::resize(blocks, smooth, cv::Size(), 6, 6, cv::INTER_NEAREST);
  cv::GaussianBlur(smooth, ori, cv::Size(0, 0), 2.0);
  cv::imwrite(dir / "ori.png", ori);
  cv::imwrite(dir / "smooth.png", smooth);

  const TerminalRun run = RunOnTerminal(
      {dir / "ori.png", dir / "smooth.png", dir / "out.png", dir / "map.png", "10"}, "0");
  ASSERT_EQ(run.status, 0) << run.screen;
  EXPECT_NE(run.screen.find("\r\033[Ktovrel: labelling, move "), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(" of at most 930, "), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find('\n'), std::string::npos) << "one line only: " << run.screen;
  // The last thing written erases the line.
  const std::string erase = "\r\033[K";
  ASSERT_GE(run.screen.size(), erase.size());
  EXPECT_EQ(run.screen.substr(run.screen.size() - erase.size()), erase) << run.screen;

  // The same run with standard error not a terminal prints nothing at all.
  const ToolRun quiet =
      RunTool({dir / "ori.png", dir / "smooth.png", dir / "out.png", dir / "map.png", "10"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST(ProgressLine, AShortRunOnATerminalShowsNothing) {
  TempDir dir;
  const std::string fixtures = std::string(TOVREL_FIXTURES) + "/tiny/";
  // A delay of an hour: the run is shorter, however slow or loaded the machine.
  const TerminalRun run =
      RunOnTerminal({fixtures + "ori.png", fixtures + "smooth.png", dir / "out.png"}, "3600");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, "");
}

TEST(ProgressLine, SmoothingOnATerminalShowsItsRounds) {
  TempDir dir;
  const std::string photo = std::string(TOVREL_FIXTURES) + "/tiny/ori.png";
  const TerminalRun run = RunOnTerminal({photo, dir / "out.png"}, "0", TOVREL_SMOOTH_BINARY);
  ASSERT_EQ(run.status, 0) << run.screen;
  EXPECT_NE(run.screen.find("\r\033[Ktovrel-smooth: smoothing, round 22 of 22, "),
            std::string::npos)
      << run.screen;
  EXPECT_EQ(run.screen.find('\n'), std::string::npos) << "one line only: " << run.screen;
  EXPECT_EQ(run.screen.substr(run.screen.size() - 4), "\r\033[K") << run.screen;
  // Before the delay, nothing shows.
  EXPECT_EQ(RunOnTerminal({photo, dir / "out.png"}, "3600", TOVREL_SMOOTH_BINARY).screen, "");
}

}  // namespace
}  // namespace tovrel::e2e
