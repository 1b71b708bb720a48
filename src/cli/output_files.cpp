#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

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
  const int fd = mkstemps(file.temporary.data(), static_cast<int>(extension.size()) + 1);
  if (fd < 0) RefuseWrite(file.name, std::strerror(errno));
  files_.push_back(file);

  int failure = WriteAll(fd, bytes);
  if (failure == 0 && (fchmod(fd, NewFileMode(file.target)) != 0 || fsync(fd) != 0)) {
    failure = errno;
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) RefuseWrite(file.name, std::strerror(failure));
}

void ResultFiles::Install() {
  for (StagedFile& file : files_) {
    if (const int failure = InstallOne(file)) RefuseWrite(file.name, std::strerror(failure));
  }
  // Everything is in place: the replaced files kept under the temporary names can go.
  for (const StagedFile& file : files_) {
    if (file.state == State::kSwapped) unlink(file.temporary.c_str());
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
  for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
    switch (file->state) {
      case State::kSwapped:
        // Should the swap back fail, the replaced file stays under the temporary name.
        if (renameat2(AT_FDCWD, file->temporary.c_str(), AT_FDCWD, file->target.c_str(),
                      RENAME_EXCHANGE) == 0) {
          unlink(file->temporary.c_str());
        }
        break;
      case State::kCreated:
        unlink(file->target.c_str());
        break;
      case State::kStaged:
        unlink(file->temporary.c_str());
        break;
      case State::kReplaced:
        break;
    }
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
