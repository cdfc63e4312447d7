#include "platform/file_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "platform/exceptions.h"
#include "platform/last_error.h"
#include "platform/program_file.h"

namespace formdig {

namespace {

// ".formdig-<pid>-<n>.tmp": the process that writes it, so that a later
// run can tell a leftover of a killed run from a file being written.
// O_EXCL with a random name instead of mkstemp: the file then gets the usual
// 0666 less umask instead of mkstemp's 0600.
int CreateTemporary(const std::string& folder, std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + ".formdig-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000000000ULL) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

[[noreturn]] void RaiseCreateError(const std::string& path, int error) {
  SetLastError(static_cast<std::uint32_t>(error));
  throw EFCreateError("Cannot create file \"" + path + "\". " + SystemErrorText(static_cast<std::uint32_t>(error)));
}

// Whether path is a regular file holding exactly these bytes. Reads no more
// than the file's size, and nothing when the sizes differ.
bool HoldsExactly(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uint64_t>(info.st_size) == bytes.size();
  char buffer[64 * 1024];
  while (same && !bytes.empty()) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || std::memcmp(buffer, bytes.data(), static_cast<std::size_t>(got)) != 0) same = false;
    else bytes.remove_prefix(static_cast<std::size_t>(got));
  }
  ::close(fd);
  return same;
}

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view bytes) {
  // A file that already holds these bytes is left alone, times and all: a
  // repeated extraction then writes nothing.
  if (HoldsExactly(path, bytes)) return;
  std::string temporary;
  const int fd = CreateTemporary(ExtractFilePath(path), temporary);
  if (fd < 0) RaiseCreateError(path, errno);

  int error = 0;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    SetLastError(static_cast<std::uint32_t>(error));
    throw EWriteError("Stream write error");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    RaiseCreateError(path, rename_error);
  }
}

// The pid in a temporary's name, 0 for the older names without one
// (".formdig-<n>.tmp"); nullopt for names of no temporary of ours.
std::optional<long> TemporaryOwner(std::string_view name) {
  constexpr std::string_view kPrefix = ".formdig-", kSuffix = ".tmp";
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  const std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const std::size_t dash = middle.find('-');
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (dash == std::string_view::npos) return digits(middle) ? std::optional<long>(0) : std::nullopt;
  if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) return std::nullopt;
  return std::stol(std::string(middle.substr(0, dash)));
}

int RemoveLeftoverTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const auto owner = TemporaryOwner(entry->d_name);
    // A run still alive, this one included, is writing it.
    if (!owner || (*owner != 0 && (*owner == ::getpid() || ::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH)))
      continue;
    const std::string path = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + entry->d_name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ForceDirectories(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty() || DirectoryExists(trimmed)) return !trimmed.empty();
  const std::size_t slash = trimmed.rfind('/');
  // A parent that cannot be made keeps its own cause as the last error.
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(trimmed.substr(0, slash))) return false;
  if (::mkdir(trimmed.c_str(), 0777) != 0 && errno != EEXIST) {
    SetLastError(static_cast<std::uint32_t>(errno));
    return false;
  }
  if (DirectoryExists(trimmed)) return true;
  SetLastError(ENOTDIR);  // a file of that name stands there
  return false;
}

void MakeFolder(const std::string& path) {
  if (ForceDirectories(path)) return;
  throw EFCreateError("Cannot create folder \"" + path + "\". " + SystemErrorText(GetLastError()));
}

bool CanWriteInto(const std::string& path) {
  std::string existing = path;
  while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
  struct stat info {};
  // The nearest part of the path that exists decides: a folder in which
  // this process may make entries.
  while (!existing.empty() && ::stat(existing.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    const std::size_t slash = existing.rfind('/');
    existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
  }
  if (existing.empty()) existing = ".";
  return ::stat(existing.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return a == b || (::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino);
}

Expected<ScratchFile> ScratchFile::Make(const std::string& prefix) {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder && *folder ? folder : "/tmp") + "/" + prefix + "XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return Failure{errno, std::string("cannot make a temporary file: ") + std::strerror(errno)};
  ::close(fd);
  return ScratchFile(std::move(name));
}

ScratchFile::~ScratchFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace formdig
