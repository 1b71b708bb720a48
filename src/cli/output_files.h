// Where the results go, checked before any work: a writer for each name, a folder that takes the
// file, an existing file we may replace, and no output that would destroy an input or the other
// output. Writes go through symbolic links to the file they name.
#pragma once

#include <sys/types.h>

#include <opencv2/core.hpp>
#include <string>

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

// "OutImg 'path'", the way messages name a file.
std::string FileName(const char* role, const std::string& path);

}  // namespace tovrel::cli
