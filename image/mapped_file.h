// A whole file mapped read-only. Pages are read only when touched, so looking
// at a few headers of a large file costs a few page reads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace formdig {

class MappedFile {
 public:
  // nullptr on failure, with the last error set to the errno of the failing
  // call (EISDIR for a folder).
  static std::unique_ptr<MappedFile> Open(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace formdig
