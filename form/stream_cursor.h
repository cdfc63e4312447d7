// A read position over untrusted bytes that raises EReadError("Stream read
// error") instead of reading past the end, as the component library's
// streams do.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/byte_reader.h"
#include "platform/exceptions.h"

namespace formdig {

class StreamCursor {
 public:
  explicit StreamCursor(std::span<const std::uint8_t> data) : reader_(data) {}

  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return reader_.size() - position_; }

  std::uint8_t Peek() const { return Take<std::uint8_t>(position_); }

  template <class T>
  T Read() {
    const T value = Take<T>(position_);
    position_ += sizeof(T);
    return value;
  }

  std::span<const std::uint8_t> ReadBytes(std::uint64_t count) {
    const auto bytes = reader_.Bytes(position_, count);
    if (!bytes) Fail();
    position_ += bytes->size();
    return *bytes;
  }

  std::string_view ReadChars(std::uint64_t count) {
    const auto bytes = ReadBytes(count);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  // A length byte, then that many bytes.
  std::string_view ReadShortString() { return ReadChars(Read<std::uint8_t>()); }

 private:
  template <class T>
  T Take(std::size_t at) const {
    const auto value = reader_.Read<T>(at);
    if (!value) Fail();
    return *value;
  }
  [[noreturn]] static void Fail() { throw EReadError("Stream read error"); }

  ByteReader reader_;
  std::size_t position_ = 0;
};

}  // namespace formdig
