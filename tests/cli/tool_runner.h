// Runs the built tool as a user would and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace tovrel::e2e {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` (the built tool unless given) with `arguments`, each passed verbatim, in the
// folder `workDir` (the test's own when empty).
ToolRun RunTool(const std::vector<std::string>& arguments,
                const std::string& program = TOVREL_BINARY, const std::string& workDir = "");

// RunTool with TOVREL_THREADS set to `threads` for that run alone.
ToolRun RunOnThreads(const char* threads, const std::vector<std::string>& arguments,
                     const std::string& program = TOVREL_BINARY);

// A fresh directory under /tmp, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> Files() const { return Entries(path_); }
  static std::vector<std::string> Entries(const std::string& folder);  // names, sorted

 private:
  std::string path_;
};

bool Exists(const std::string& path);
std::string Contents(const std::string& path);

// The shared photographs, or "" when they are not beside the repository.
std::string SharedData();

}  // namespace tovrel::e2e
