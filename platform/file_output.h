// Writing output files so that a failure never leaves half a file behind.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"

namespace formdig {

// What is known of the folder a file is written into: nothing, or that this
// run made it (then no file in it can be older than the run).
enum class OutputFolder { Existing, MadeByThisRun };

// Writes the file so that it appears whole or not at all: a new file is
// written unnamed (O_TMPFILE) and linked under its name once whole, where the
// file system allows; else, and over an old file, the bytes go to a
// temporary file in the same folder renamed over path. Raises EFCreateError
// when the file cannot be made and EWriteError when it cannot be written; the
// old file, if any, is then left as it was. A file that already holds
// exactly these bytes is not touched (in a folder this run made, none is
// looked for).
void ReplaceFileContents(const std::string& path, std::string_view bytes,
                         OutputFolder folder = OutputFolder::Existing);

// Removes the temporary files ReplaceFileContents left in folder when a run
// was killed while writing them (their writer is no longer running); the
// count removed. Other files are never touched.
int RemoveLeftoverTemporaries(const std::string& folder);

// Creates the folder and any missing parents; true when it exists afterwards.
// When not, the last error holds the cause found first (a parent that could
// not be made, a file standing in the way). made, when given, tells whether
// this call created the folder itself.
bool ForceDirectories(const std::string& path, bool* made = nullptr);

// ForceDirectories that raises EFCreateError naming the folder and the cause
// ("Cannot create folder "/usr/bin/app_exe/". Permission denied").
void MakeFolder(const std::string& path, bool* made = nullptr);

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
