// Writing output files so that a failure never leaves half a file behind.
#pragma once

#include <string>
#include <string_view>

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
bool ForceDirectories(const std::string& path);

bool DirectoryExists(const std::string& path);

// Whether the two paths are one, or name one file (the same device and
// inode): what a command that writes a new file must not write over.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace formdig
