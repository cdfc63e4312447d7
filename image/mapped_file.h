// A whole file mapped read-only. Pages are read only when touched, so looking
// at a few headers of a large file costs a few page reads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace formdig {

class MappedFile {
 public:
  // The failing call's errno and text on failure (EISDIR for a folder,
  // ENOEXEC for a device or a pipe).
  static Expected<std::unique_ptr<MappedFile>> Open(const std::string& path);
  // Bytes already in memory, served as a file would be: tests and fuzzing
  // hand images over without writing them anywhere.
  static std::unique_ptr<MappedFile> FromBytes(std::vector<std::uint8_t> bytes);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

  // Drops the pages read so far from the process's memory; the bytes stay
  // readable and are read again from the file when touched. Lets a long
  // sequential pass over a large file keep its resident size flat.
  void ReleasePages() const;

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
  bool mapped_ = false;
  std::vector<std::uint8_t> owned_;  // the bytes of FromBytes
};

}  // namespace formdig
