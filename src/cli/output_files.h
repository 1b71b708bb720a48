// Where the results go, checked before any work: a writer for each name, a folder that takes the
// file, an existing file we may replace, and no output that would destroy an input or the other
// output. Then the writing itself, all results together or none. Writes go through symbolic
// links to the file they name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace tovrel::cli {

// The file that writing `path` replaces or creates: symbolic links followed to their end, also
// to a target that does not exist yet. A path that is not a link is returned as it is.
std::string WriteTarget(const std::string& path);

// Refuses (ToolError) an output before any work: no writer for its extension (followed by the
// image library's report), a folder that is missing or that we may not write, or an existing
// file that is not a regular file or that we may not write. `role` names it ("OutImg").
void CheckOutput(const char* role, const std::string& path);

// Refuses (ToolError) replacing `target`, an existing file or one still to be made, when a plain
// write would be refused: no write permission for us, or, for the superuser, who passes every
// permission test, no write bit at all, so that everyone meets the same rule. The same for the
// folder that gets the file.
void CheckReplaceable(const std::string& name, const std::string& target);

// What a file is, for telling whether two names lead to the same file: device and inode when it
// exists, otherwise its canonical path.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
  bool operator==(const FileIdentity& other) const;
};

// The identity of the file that reading or writing `path` reaches.
FileIdentity IdentifyFile(const std::string& path);

// One result of a run: the image and the name it goes to; `role` names it in messages ("OutImg").
struct Result {
  const char* role;
  std::string path;
  cv::Mat image;
};

// Results written together, so that a run's results land all or not at all. Each is encoded
// (EncodeImage) and written in full to a temporary file beside the file it replaces, and synced;
// only when every one is complete are they moved into place, in the order staged. A failure at
// any step throws ToolError naming the file and the reason; what was staged or moved so far is
// then undone when the object goes: temporaries removed, replaced files put back, so that every
// existing file stays as it was. An existing file keeps its permissions, and one we may not
// write is refused. A symbolic link is written through: its target is replaced and the link
// stays. Once UndoWritesOnSignals is called, a signal does the same undoing (see there).
class ResultFiles {
 public:
  enum class State { kStaged, kSwapped, kCreated, kReplaced };

  ResultFiles() = default;
  ResultFiles(const ResultFiles&) = delete;
  ResultFiles& operator=(const ResultFiles&) = delete;
  ~ResultFiles();

  // Writes `result` in full to a temporary file beside the file it replaces; gives its bytes.
  std::vector<uchar> Stage(const Result& result);
  // The same for a file of the given bytes; `name` names it in messages ("record 'path'").
  void StageBytes(const std::string& name, const std::string& path,
                  const std::vector<uchar>& bytes);
  // Moves every staged file into place.
  void Install();

 private:
  // One result on its way into place. Until it is installed, `temporary` holds the complete new
  // file; once installed by swapping names (kSwapped), it holds the file that was replaced, kept
  // until every result is in place so that a later failure can put it back.
  struct StagedFile {
    std::string name;  // "OutImg 'path'"
    std::string target;
    std::string temporary;
    State state = State::kStaged;
    int slot = -1;  // its entry in the table the signal handler reads, if any
  };

  static int InstallOne(StagedFile& file);
  void Undo() noexcept;

  std::vector<StagedFile> files_;
};

// From now on, for the whole process: SIGINT, SIGTERM or SIGHUP arriving while a ResultFiles has
// a file on its way (from its first temporary until every result is in place) removes the
// temporaries and puts back every file already replaced, prints one line "<program>: interrupted
// by SIGINT; ..." on standard error and exits with status 128 + the signal's number (130, 143,
// 129). At any other time the signal does what it would have done anyway: the process ends by
// it; one that was ignored stays ignored. For the command-line programs, whose signals all
// reach the thread that writes (threads the labelling starts take none): the handler's table is
// kept in step with the files by holding the signals back, in this thread, while either changes.
void UndoWritesOnSignals(const char* program);

// For tests: `hook` is called as ResultFiles moves its files into place, before each move with the
// number moved so far and once more after the last one. An empty hook removes it.
void SetInstallHookForTesting(std::function<void(std::size_t moved)> hook);

// Stages every result and installs them, as ResultFiles does.
void WriteResults(const std::vector<Result>& results);

// A single result, written the same way.
void WriteImage(const char* role, const std::string& path, const cv::Mat& image);

// "OutImg 'path'", the way messages name a file.
std::string FileName(const char* role, const std::string& path);

}  // namespace tovrel::cli
