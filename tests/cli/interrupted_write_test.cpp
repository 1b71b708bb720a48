// SIGINT, SIGTERM and SIGHUP reaching tovrel or tovrel-smooth. Each command runs whole in a child
// process, and the output code's test hook raises the signal itself at a chosen step of the
// write, so that nothing depends on timing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "output_files.h"

namespace tovrel::cli {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A fresh folder holding a 7 x 5 pair, ori.png and smooth.png, removed with its contents.
class PairFolder {
 public:
  PairFolder() {
    char name[] = "/tmp/tovrel-interrupt-XXXXXX";
    path_ = mkdtemp(name);
    cv::Mat ori(5, 7, CV_8UC3);
    cv::randu(ori, 0, 256);
    cv::imwrite(*this / "ori.png", ori);
    cv::imwrite(*this / "smooth.png", ori / 2);
  }
  ~PairFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PairFolder(const PairFolder&) = delete;
  PairFolder& operator=(const PairFolder&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// How a child process ended, and what it printed on standard error.
struct Ending {
  bool exited = false;
  int status = -1;  // the exit status, or the signal that ended it
  std::string err;
};

Ending InChild(const std::function<int()>& body) {
  char errName[] = "/tmp/tovrel-interrupt-err-XXXXXX";
  const int errFile = mkstemp(errName);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(errFile, STDERR_FILENO);
    _exit(body());
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  close(errFile);
  Ending ending;
  ending.exited = WIFEXITED(raw);
  ending.status = ending.exited ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : -1;
  ending.err = Contents(errName);
  unlink(errName);
  return ending;
}

enum class Program { kTovrel, kSmooth };

// The program's command line on the folder's files: OutImg (OUT) is out.png, and tovrel writes
// levels.png as LableImg.
int Command(Program program, const PairFolder& folder) {
  std::vector<std::string> arguments =
      program == Program::kTovrel
          ? std::vector<std::string>{"tovrel", folder / "ori.png", folder / "smooth.png",
                                     folder / "out.png", folder / "levels.png"}
          : std::vector<std::string>{"tovrel-smooth", folder / "ori.png", folder / "out.png"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());
  return program == Program::kTovrel ? TovrelCommand(argc, argv.data())
                                     : TovrelSmoothCommand(argc, argv.data());
}

const struct {
  int number;
  const char* name;
} kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

const std::string kEarlierResult = "the result of an earlier run";

TEST(InterruptedWrite, TakesBackEveryFileAndExitsWith128PlusTheSignal) {
  const struct {
    Program program;
    const char* name;
    size_t moves;  // files moved into place by a complete write
  } programs[] = {{Program::kTovrel, "tovrel", 2}, {Program::kSmooth, "tovrel-smooth", 1}};
  for (const auto& program : programs) {
    for (const auto& signal : kSignals) {
      // From every temporary written and none moved to every file in place.
      for (size_t moved = 0; moved <= program.moves; ++moved) {
        SCOPED_TRACE(std::string(program.name) + ", " + signal.name + " after " +
                     std::to_string(moved) + " file(s) moved into place");
        PairFolder folder;
        std::ofstream(folder / "out.png", std::ios::binary) << kEarlierResult;
        const Ending ending = InChild([&] {
          SetInstallHookForTesting([&](size_t now) {
            if (now == moved) raise(signal.number);
          });
          return Command(program.program, folder);
        });
        EXPECT_TRUE(ending.exited);
        EXPECT_EQ(ending.status, 128 + signal.number);
        EXPECT_EQ(ending.err, std::string(program.name) + ": interrupted by " + signal.name +
                                  "; no output written, every existing file left as it was\n");
        EXPECT_EQ(folder.Files(), (std::vector<std::string>{"ori.png", "out.png", "smooth.png"}));
        EXPECT_EQ(Contents(folder / "out.png"), kEarlierResult);
      }
    }
  }
}

TEST(InterruptedWrite, OutsideAWriteASignalEndsTheProgramAsItWouldAnyway) {
  for (const auto& signal : kSignals) {
    SCOPED_TRACE(signal.name);
    // Before anything is written: nothing is printed and the process ends by the signal.
    const Ending before = InChild([&] {
      UndoWritesOnSignals("tovrel");
      raise(signal.number);
      return 0;
    });
    EXPECT_FALSE(before.exited);
    EXPECT_EQ(before.status, signal.number);
    EXPECT_EQ(before.err, "");

    // After a complete run its results stay.
    PairFolder folder;
    const Ending after = InChild([&] {
      const int status = Command(Program::kSmooth, folder);
      if (status == 0) raise(signal.number);
      return status;
    });
    EXPECT_FALSE(after.exited);
    EXPECT_EQ(after.status, signal.number);
    EXPECT_EQ(after.err, "");
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"ori.png", "out.png", "smooth.png"}));
  }
}

TEST(InterruptedWrite, AnIgnoredSignalStaysIgnored) {
  // As under nohup: the hangup during the write changes nothing and the run completes.
  PairFolder folder;
  const Ending ending = InChild([&] {
    std::signal(SIGHUP, SIG_IGN);
    SetInstallHookForTesting([](size_t moved) {
      if (moved == 1) raise(SIGHUP);
    });
    return Command(Program::kTovrel, folder);
  });
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(ending.err, "");
  EXPECT_EQ(folder.Files(),
            (std::vector<std::string>{"levels.png", "ori.png", "out.png", "smooth.png"}));
}

}  // namespace
}  // namespace tovrel::cli
