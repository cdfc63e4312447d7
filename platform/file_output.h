// Writing output files so that a failure never leaves half a file behind.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"

namespace formdig {

// Writes the bytes to a temporary file in the same folder and renames it over
// path. Raises EFCreateError when the file cannot be made and EWriteError when
// it cannot be written; the old file, if any, is then left as it was. A file
// that already holds exactly these bytes is not touched.
void ReplaceFileContents(const std::string& path, std::string_view bytes);

// Removes the temporary files ReplaceFileContents left in folder when a run
// was killed while writing them (their writer is no longer running); the
// count removed. Other files are never touched.
int RemoveLeftoverTemporaries(const std::string& folder);

// Creates the folder and any missing parents; true when it exists afterwards.
// When not, the last error holds the cause found first (a parent that could
// not be made, a file standing in the way).
bool ForceDirectories(const std::string& path);

// ForceDirectories that raises EFCreateError naming the folder and the cause
// ("Cannot create folder "/usr/bin/app_exe/". Permission denied").
void MakeFolder(const std::string& path);

// Whether this process can make the folder (and its missing parents) and
// write into it: the nearest part of the path that exists is a folder it may
// write in. Nothing is made.
bool CanWriteInto(const std::string& path);

bool DirectoryExists(const std::string& path);

// An empty file of its own in $TMPDIR (else /tmp), removed when this goes.
class ScratchFile {
 public:
  // The file's path begins with prefix; why not when none can be made.
  static Expected<ScratchFile> Make(const std::string& prefix);
  ScratchFile(ScratchFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchFile& operator=(ScratchFile&&) = delete;
  ~ScratchFile();
  const std::string& path() const { return path_; }

 private:
  explicit ScratchFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Whether the two paths are one, or name one file (the same device and
// inode): what a command that writes a new file must not write over.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace formdig
