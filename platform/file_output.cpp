#include "platform/file_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "platform/exceptions.h"
#include "platform/last_error.h"
#include "platform/program_file.h"

namespace formdig {

namespace {

// The process id, asked of the kernel once (and again in a forked child).
std::atomic<pid_t> g_pid{0};

pid_t ProcessId() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool registered = [] {
      ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); });
      return true;
    }();
    (void)registered;
    pid = ::getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// ".formdig-<pid>-<n>.tmp": the process that writes it, so that a later
// run can tell a leftover of a killed run from a file being written.
// O_EXCL with a random name instead of mkstemp: the file then gets the usual
// 0666 less umask instead of mkstemp's 0600.
int CreateTemporary(const std::string& folder, std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string prefix = folder + ".formdig-" + std::to_string(ProcessId()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + std::to_string(random() % 1000000000000ULL) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

[[noreturn]] void RaiseCreateError(const std::string& path, int error) {
  SetLastError(static_cast<std::uint32_t>(error));
  throw EFCreateError("Cannot create file \"" + path + "\". " + SystemErrorText(static_cast<std::uint32_t>(error)));
}

[[noreturn]] void RaiseWriteError(int error) {
  SetLastError(static_cast<std::uint32_t>(error));
  throw EWriteError("Stream write error");
}

// 0 when every byte went out, else the error.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

enum class OnDisk { Missing, Same, Other };

// What path holds against these bytes: nothing (no such file), exactly
// them, or something else (other bytes, more or fewer, no regular file, a
// file that cannot be read). Reads at most one byte more than the bytes,
// which tells a longer file without asking for its size (a short read is
// the end of a regular file); a FIFO or device is never waited on.
OnDisk Compare(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? OnDisk::Missing : OnDisk::Other;
  char buffer[64 * 1024];
  bool same = true;
  for (bool end = false; same && !end;) {
    // The last read asks for one byte past the end, which must not be there.
    const std::size_t want = std::min(sizeof buffer, bytes.size() + 1);
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || static_cast<std::size_t>(got) > bytes.size()) {
      same = false;
    } else if (got == 0) {
      same = bytes.empty();
      end = true;
    } else if (std::memcmp(buffer, bytes.data(), static_cast<std::size_t>(got)) != 0) {
      same = false;
    } else {
      // A read of a regular file that comes back short has met its end.
      end = static_cast<std::size_t>(got) < want && static_cast<std::size_t>(got) == bytes.size();
      bytes.remove_prefix(static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return same ? OnDisk::Same : OnDisk::Other;
}

// A file that does not exist yet, written unnamed into its folder and linked
// under its name once whole: a killed run leaves nothing. False, with
// nothing written, where the file system has no unnamed files or the name
// was taken meanwhile; the caller then goes the temporary file's way.
bool WriteNewFile(const std::string& path, std::string_view bytes) {
  // The last folder whose file system had no unnamed files is not asked again.
  static thread_local std::string without_unnamed_files;
  const std::string folder = ExtractFilePath(path);
  if (folder == without_unnamed_files) return false;
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) without_unnamed_files = folder;
    return false;
  }
  if (const int error = WriteAll(fd, bytes)) {
    ::close(fd);
    RaiseWriteError(error);
  }
  // AT_EMPTY_PATH would need a capability; the descriptor's /proc link does not.
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const bool linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  // Other than a name taken meanwhile, a link that fails (no /proc) fails for every file.
  if (!linked && errno != EEXIST) without_unnamed_files = folder;
  ::close(fd);
  return linked;
}

// The bytes into a temporary file renamed over path.
void WriteThroughTemporary(const std::string& path, std::string_view bytes) {
  std::string temporary;
  const int fd = CreateTemporary(ExtractFilePath(path), temporary);
  if (fd < 0) RaiseCreateError(path, errno);
  int error = WriteAll(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    RaiseWriteError(error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    RaiseCreateError(path, rename_error);
  }
}

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view bytes, OutputFolder folder) {
  // A file that already holds these bytes is left alone, times and all: a
  // repeated extraction then writes nothing.
  const OnDisk old = folder == OutputFolder::MadeByThisRun ? OnDisk::Missing : Compare(path, bytes);
  if (old == OnDisk::Same) return;
  if (old == OnDisk::Missing && WriteNewFile(path, bytes)) return;
  WriteThroughTemporary(path, bytes);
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
    if (!owner || (*owner != 0 && (*owner == ProcessId() || ::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH)))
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

bool ForceDirectories(const std::string& path, bool* made) {
  if (made) *made = false;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) return false;
  struct stat info {};
  if (::stat(trimmed.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    SetLastError(ENOTDIR);  // a file of that name stands there
    return false;
  }
  const std::size_t slash = trimmed.rfind('/');
  // A parent that cannot be made keeps its own cause as the last error.
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(trimmed.substr(0, slash))) return false;
  if (::mkdir(trimmed.c_str(), 0777) == 0) {
    if (made) *made = true;
    return true;
  }
  if (errno != EEXIST) {
    SetLastError(static_cast<std::uint32_t>(errno));
    return false;
  }
  if (DirectoryExists(trimmed)) return true;
  SetLastError(ENOTDIR);  // a file of that name stands there
  return false;
}

void MakeFolder(const std::string& path, bool* made) {
  if (ForceDirectories(path, made)) return;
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
