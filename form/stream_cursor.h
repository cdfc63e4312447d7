// A read position over untrusted bytes that raises EReadError("Stream read
// error") instead of reading past the end, as the component library's
// streams do.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "platform/byte_reader.h"
#include "platform/exceptions.h"

namespace formdig {

// A read past the end of the bytes: the component library's EReadError to
// whoever shows it, told apart where running out differs from bad data.
class EReadPastEnd : public EReadError {
 public:
  EReadPastEnd() : EReadError("Stream read error") {}
  const char* ClassName() const override { return "EReadError"; }
};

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

  // Lengths are signed 32-bit counts; a negative one is a broken stream.
  std::uint32_t ReadLength() {
    const auto length = Read<std::int32_t>();
    if (length < 0) Fail();
    return static_cast<std::uint32_t>(length);
  }

  double ReadDouble() { return std::bit_cast<double>(Read<std::uint64_t>()); }
  float ReadSingle() { return std::bit_cast<float>(Read<std::uint32_t>()); }

  // count UTF-16 code units, little-endian, into out.
  void ReadUtf16(std::uint64_t count, std::u16string& out) {
    const auto bytes = ReadBytes(count * 2);
    out.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }

 private:
  template <class T>
  T Take(std::size_t at) const {
    const auto value = reader_.Read<T>(at);
    if (!value) Fail();
    return *value;
  }
  [[noreturn]] static void Fail() { throw EReadPastEnd(); }

  ByteReader reader_;
  std::size_t position_ = 0;
};

}  // namespace formdig
