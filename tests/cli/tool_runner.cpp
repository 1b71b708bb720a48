/*
 * Runs a command-line tool through the shell and returns its exit status and both output streams,
 * with helpers for temporary folders and files. Each run captures its streams in a temporary
 * folder of its own, which is read back before the folder is removed on return.
 */
#include "tool_runner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tovrel::e2e {
namespace {

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and reopens it, turning it's into 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& program,
                const std::string& workDir) {
  TempDir capture;
  // With exec the tool replaces the shell, so a signal that ends it shows in the raw status.
  std::string command = "exec " + ShellQuoted(program);
  if (!workDir.empty()) command = "cd " + ShellQuoted(workDir) + " && " + command;
  for (const std::string& argument : arguments) command += " " + ShellQuoted(argument);
  // The capture paths are absolute, so they still hold after the cd. Reading from /dev/null keeps
  // a tool from waiting for input.
  command +=
      " >" + ShellQuoted(capture / "out") + " 2>" + ShellQuoted(capture / "err") + " </dev/null";
  ToolRun run;
  const int raw = std::system(command.c_str());
  // A tool ended by a signal reports 128 plus its number, for example 143 for SIGTERM (15).
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.out = Contents(capture / "out");
  run.err = Contents(capture / "err");
  return run;
}

TempDir::TempDir() {
  // A writable array is needed because mkdtemp replaces the X characters in place.
  char name[] = "/tmp/tovrel-test-XXXXXX";
  path_ = mkdtemp(name);
}

TempDir::~TempDir() {
  // Passing an error code keeps remove_all from throwing file system errors out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir returns names in no fixed order, so they are sorted to compare with literal lists.
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string SharedData() {
  struct stat info {};
  const std::string path = TOVREL_SHARED_DATA;
  return stat((path + "/pairs").c_str(), &info) == 0 ? path : "";
}

ToolRun RunOnThreads(const char* threads, const std::vector<std::string>& arguments,
                     const std::string& program) {
  // The child inherits the variable from this process; it is unset afterwards so that later runs
  // do not see it.
  setenv("TOVREL_THREADS", threads, 1);
  const ToolRun run = RunTool(arguments, program);
  unsetenv("TOVREL_THREADS");
  return run;
}

}  // namespace tovrel::e2e
