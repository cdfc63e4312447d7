#include "image/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

namespace formdig {

namespace {
Failure Fail(int error) { return {error, std::strerror(error)}; }
}  // namespace

Expected<std::unique_ptr<MappedFile>> MappedFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(error);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Fail(EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Failure{ENOEXEC, "not a regular file", FailureKind::NotAFile};
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) {
    ::close(fd);
    return std::unique_ptr<MappedFile>(new MappedFile(nullptr, 0));
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return Fail(error);
  std::unique_ptr<MappedFile> file(new MappedFile(static_cast<const std::uint8_t*>(data), size));
  file->mapped_ = true;
  return file;
}

std::unique_ptr<MappedFile> MappedFile::FromBytes(std::vector<std::uint8_t> bytes) {
  std::unique_ptr<MappedFile> file(new MappedFile(nullptr, 0));
  file->owned_ = std::move(bytes);
  // Taken after the move, so it points into the vector this object keeps.
  file->data_ = file->owned_.data();
  file->size_ = file->owned_.size();
  return file;
}

MappedFile::~MappedFile() {
  if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

void MappedFile::ReleasePages() const {
  // A private read-only mapping of a file: dropped pages read back unchanged.
  if (mapped_) ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_DONTNEED);
}

}  // namespace formdig
