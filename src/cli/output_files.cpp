#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

}  // namespace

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
