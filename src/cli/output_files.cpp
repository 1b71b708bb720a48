#include "output_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "image_files.h"

namespace tovrel::cli {
namespace {

// Linux gives up on longer chains of symbolic links with ELOOP; so do we.
constexpr int kMostLinksFollowed = 40;

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 0 when we may write `path` (whose status is `info`), otherwise the errno a write would meet.
// `access` answers for the effective user and knows read-only file systems; the superuser passes
// it for every file, so a file or folder without any write bit is refused for it here.
int WriteRefusal(const std::string& path, const struct stat& info, int mode) {
  if (faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0) return errno;
  if (geteuid() == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  return 0;
}

[[noreturn]] void RefuseWrite(const std::string& name, const std::string& reason) {
  throw ToolError(name + ": cannot write the image: " + reason);
}

// 0 once every byte is written, otherwise the errno of the write that failed.
int WriteAll(int fd, const std::vector<uchar>& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    written += static_cast<size_t>(n);
  }
  return 0;
}

mode_t NewFileMode(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return info.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

using State = ResultFiles::State;

// Puts back what one staged file changed, with system calls alone, so that the signal handler can
// run it too: true when every existing file is as it was.
bool TakeBack(State state, const char* temporary, const char* target) noexcept {
  switch (state) {
    case State::kSwapped:
      // Should the swap back fail, the replaced file stays under the temporary name.
      if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) != 0) return false;
      unlink(temporary);
      return true;
    case State::kCreated:
      unlink(target);
      return true;
    case State::kStaged:
      unlink(temporary);
      return true;
    case State::kReplaced:
      return false;
  }
  return false;
}

// What the signal handler undoes: a fixed table of plain C strings, filled in before the signals
// can see an entry, as a handler may not allocate or take locks.
constexpr int kUndoSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* kUndoSignalNames[] = {"SIGINT", "SIGTERM", "SIGHUP"};
constexpr int kSignalCount = 3;
constexpr int kMostPendingFiles = 8;
constexpr sig_atomic_t kFreeSlot = -1;
constexpr size_t kMostLineLength = 256;

struct PendingFile {
  volatile sig_atomic_t state = kFreeSlot;  // a State while the slot is in use
  char temporary[PATH_MAX] = {};
  char target[PATH_MAX] = {};
};

PendingFile pendingFiles[kMostPendingFiles];
bool undoOnSignals = false;
// Per signal, the line for files all put back and the one for a file that could not be.
char interruptedLines[kSignalCount][2][kMostLineLength] = {};
std::function<void(size_t)> installHook;

// Holds the undo signals back in this thread while alive, so that the handler always finds the
// table in step with the files; one that arrives meanwhile is delivered when it goes.
class HeldSignals {
 public:
  HeldSignals() {
    if (!undoOnSignals) return;
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kUndoSignals) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~HeldSignals() {
    if (undoOnSignals) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
};

void CopyPath(char (&to)[PATH_MAX], const std::string& from) {
  // The system took the name, so it is shorter than PATH_MAX.
  if (from.size() >= PATH_MAX) throw std::logic_error("path too long for the undo table");
  std::memcpy(to, from.c_str(), from.size() + 1);
}

// Gives the staged file an entry in the handler's table; call with the signals held.
int Track(const std::string& temporary, const std::string& target) {
  if (!undoOnSignals) return -1;
  for (int slot = 0; slot < kMostPendingFiles; ++slot) {
    PendingFile& entry = pendingFiles[slot];
    if (entry.state != kFreeSlot) continue;
    CopyPath(entry.temporary, temporary);
    CopyPath(entry.target, target);
    entry.state = static_cast<sig_atomic_t>(State::kStaged);
    return slot;
  }
  throw std::logic_error("more results at once than the undo table holds");
}

// Updates (state) or frees (kFreeSlot) a file's entry; call with the signals held.
void Mirror(int slot, sig_atomic_t state) {
  if (slot >= 0) pendingFiles[slot].state = state;
}

void WriteLine(const char* line) {
  size_t length = std::strlen(line);
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, line, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line += n;
    length -= static_cast<size_t>(n);
  }
}

// The handler: only async-signal-safe calls on the prepared table and lines.
void UndoAndExit(int signal) {
  bool pending = false;
  bool allBack = true;
  for (int slot = kMostPendingFiles - 1; slot >= 0; --slot) {
    const PendingFile& entry = pendingFiles[slot];
    if (entry.state == kFreeSlot) continue;
    pending = true;
    allBack = TakeBack(static_cast<State>(entry.state), entry.temporary, entry.target) && allBack;
  }
  int index = 0;
  while (index < kSignalCount - 1 && kUndoSignals[index] != signal) ++index;
  if (pending) {
    WriteLine(interruptedLines[index][allBack ? 0 : 1]);
    _exit(128 + signal);
  }
  // Nothing on its way: the signal ends the process as it would have without this handler.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signal);
}

}  // namespace

void UndoWritesOnSignals(const char* program) {
  // On a terminal the line replaces a progress line that may be showing.
  const char* clear = isatty(STDERR_FILENO) != 0 ? "\r\033[K" : "";
  for (int index = 0; index < kSignalCount; ++index) {
    const char* name = kUndoSignalNames[index];
    std::snprintf(interruptedLines[index][0], kMostLineLength,
                  "%s%s: interrupted by %s; no output written, every existing file left as it "
                  "was\n",
                  clear, program, name);
    std::snprintf(interruptedLines[index][1], kMostLineLength,
                  "%s%s: interrupted by %s; a replaced file could not be put back\n", clear,
                  program, name);
  }
  struct sigaction undo {};
  undo.sa_handler = UndoAndExit;
  // One signal's undoing is not interrupted by another's.
  sigemptyset(&undo.sa_mask);
  for (const int signal : kUndoSignals) sigaddset(&undo.sa_mask, signal);
  for (const int signal : kUndoSignals) {
    struct sigaction previous {};
    // A signal the caller had ignored (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &undo, nullptr);
  }
  undoOnSignals = true;
}

void SetInstallHookForTesting(std::function<void(size_t moved)> hook) {
  installHook = std::move(hook);
}

ResultFiles::~ResultFiles() { Undo(); }

std::vector<uchar> ResultFiles::Stage(const Result& result) {
  const std::string name = FileName(result.role, result.path);
  std::vector<uchar> bytes = EncodeImage(name, result.path, result.image);
  StageBytes(name, result.path, bytes);
  return bytes;
}

void ResultFiles::StageBytes(const std::string& name, const std::string& path,
                             const std::vector<uchar>& bytes) {
  StagedFile file;
  file.name = name;
  file.target = WriteTarget(path);
  CheckReplaceable(file.name, file.target);
  // The temporary name keeps the extension last, so that it too names the format.
  const std::string extension = WriterExtension(path);
  file.temporary = file.target + ".tmp-XXXXXX." + extension;
  int fd = -1;
  int openFailure = 0;
  {
    // The temporary and its entry in the handler's table come into being together.
    const HeldSignals held;
    fd = mkstemps(file.temporary.data(), static_cast<int>(extension.size()) + 1);
    openFailure = errno;
    if (fd >= 0) {
      files_.push_back(file);
      files_.back().slot = Track(file.temporary, file.target);
    }
  }
  if (fd < 0) RefuseWrite(file.name, std::strerror(openFailure));

  int failure = WriteAll(fd, bytes);
  if (failure == 0 && (fchmod(fd, NewFileMode(file.target)) != 0 || fsync(fd) != 0)) {
    failure = errno;
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) RefuseWrite(file.name, std::strerror(failure));
}

void ResultFiles::Install() {
  for (size_t moved = 0; moved < files_.size(); ++moved) {
    if (installHook) installHook(moved);
    StagedFile& file = files_[moved];
    int failure = 0;
    {
      const HeldSignals held;
      failure = InstallOne(file);
      Mirror(file.slot, static_cast<sig_atomic_t>(file.state));
    }
    if (failure != 0) RefuseWrite(file.name, std::strerror(failure));
  }
  if (installHook) installHook(files_.size());
  // Everything is in place: the replaced files kept under the temporary names can go.
  const HeldSignals held;
  for (const StagedFile& file : files_) {
    if (file.state == State::kSwapped) unlink(file.temporary.c_str());
    Mirror(file.slot, kFreeSlot);
  }
  files_.clear();
}

// Where the file system can swap two names, the replaced file stays under the temporary name
// until every result is in place. A file system that cannot swap gets a plain move, which cannot
// be undone.
int ResultFiles::InstallOne(StagedFile& file) {
  const char* temporary = file.temporary.c_str();
  const char* target = file.target.c_str();
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
    file.state = State::kSwapped;
    return 0;
  }
  // ENOENT: no file to replace yet (or the temporary is gone, which the move then reports).
  if (errno != ENOENT && errno != EINVAL) return errno;
  const bool replacing = errno == EINVAL;
  if (rename(temporary, target) != 0) return errno;
  file.state = replacing ? State::kReplaced : State::kCreated;
  return 0;
}

void ResultFiles::Undo() noexcept {
  const HeldSignals held;
  for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
    TakeBack(file->state, file->temporary.c_str(), file->target.c_str());
    Mirror(file->slot, kFreeSlot);
  }
  files_.clear();
}

void WriteResults(const std::vector<Result>& results) {
  ResultFiles files;
  for (const Result& result : results) files.Stage(result);
  files.Install();
}

void WriteImage(const char* role, const std::string& path, const cv::Mat& image) {
  WriteResults({{role, path, image}});
}

std::string FileName(const char* role, const std::string& path) {
  return std::string(role) + " '" + path + "'";
}

std::string WriteTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < kMostLinksFollowed; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0) return current;
    link.resize(static_cast<size_t>(length));
    current = link.front() == '/' ? link : DirName(current) + "/" + link;
  }
  return current;  // a loop: opening it reports ELOOP
}

void CheckReplaceable(const std::string& name, const std::string& target) {
  if (!target.empty() && target.back() == '/') RefuseWrite(name, std::strerror(EISDIR));
  struct stat info {};
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) RefuseWrite(name, std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) RefuseWrite(name, "it is not a regular file");
    if (const int refusal = WriteRefusal(target, info, W_OK)) {
      RefuseWrite(name, std::strerror(refusal));
    }
  } else if (errno != ENOENT) {
    RefuseWrite(name, std::strerror(errno));
  }
  // The result is made beside the file and moved over it, so the folder must take new files.
  const std::string folder = DirName(target);
  const std::string where = "folder '" + folder + "': ";
  if (stat(folder.c_str(), &info) != 0) RefuseWrite(name, where + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) RefuseWrite(name, where + std::strerror(ENOTDIR));
  if (const int refusal = WriteRefusal(folder, info, W_OK | X_OK)) {
    RefuseWrite(name, where + std::strerror(refusal));
  }
}

void CheckOutput(const char* role, const std::string& path) {
  const std::string name = FileName(role, path);
  const std::string extension = WriterExtension(path);
  if (!HasWriter(extension)) {
    const std::string problem =
        extension.empty() ? "the name has no extension to choose an image format"
                          : "no image format is written for the extension '" + extension + "'";
    throw ToolError(name + ": " + problem, LibraryReport(NoWriterError()));
  }
  CheckReplaceable(name, WriteTarget(path));
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  if (exists != other.exists) return false;
  return exists ? device == other.device && inode == other.inode : path == other.path;
}

FileIdentity IdentifyFile(const std::string& path) {
  FileIdentity identity;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
  }
  const std::string target = WriteTarget(path);
  identity.path = target;
  if (char* folder = realpath(DirName(target).c_str(), nullptr)) {
    identity.path = std::string(folder) + "/" + BaseName(target);
    std::free(folder);
  }
  return identity;
}

}  // namespace tovrel::cli
