// Bounds-checked little-endian views of untrusted bytes. Every offset, size
// and count that comes from a file goes through ByteReader before any byte
// behind it is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace formdig {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t size() const { return data_.size(); }
  std::span<const std::uint8_t> data() const { return data_; }

  // True when [offset, offset + length) lies inside the data. Written so that
  // no sum can overflow, whatever the two numbers are.
  bool Contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }

  std::optional<std::span<const std::uint8_t>> Bytes(std::uint64_t offset,
                                                     std::uint64_t length) const {
    if (!Contains(offset, length)) return std::nullopt;
    return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

  template <class T>
  std::optional<T> Read(std::uint64_t offset) const {
    static_assert(std::is_integral_v<T>);
    if (!Contains(offset, sizeof(T))) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<U>(static_cast<U>(data_[offset + i]) << (8 * i));
    return static_cast<T>(value);
  }

  // An integer in either byte order: the files of other platforms store
  // theirs big-endian on some processors.
  template <class T>
  std::optional<T> Read(std::uint64_t offset, bool big_endian) const {
    if (!big_endian) return Read<T>(offset);
    static_assert(std::is_integral_v<T>);
    if (!Contains(offset, sizeof(T))) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<U>((value << 8) | data_[offset + i]);
    return static_cast<T>(value);
  }

  // A copy of the record at offset: a structure of byte-sized or
  // little-endian fields (no padding, no alignment), as a file lays it out.
  template <class T>
  std::optional<T> View(std::uint64_t offset) const {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
    if (!Contains(offset, sizeof(T))) return std::nullopt;
    T value;
    std::memcpy(&value, data_.data() + offset, sizeof(T));
    return value;
  }

 private:
  std::span<const std::uint8_t> data_;
};

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace formdig
