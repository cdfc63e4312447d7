// A growable in-memory byte stream with a size and a position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace formdig {

class TMemoryStream {
 public:
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Position() const { return position_; }
  void SetPosition(std::size_t position) { position_ = position; }

  // Makes exactly size bytes part of the stream; new bytes are zero. The
  // position stays where it was.
  void SetSize(std::size_t size) { bytes_.resize(size, '\0'); }

  // Writes at the position, overwriting what is there and growing the stream
  // past its end.
  void Write(std::string_view bytes);
  void Write(std::span<const std::uint8_t> bytes) {
    Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  std::string_view View() const { return bytes_; }
  std::span<const std::uint8_t> Bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

}  // namespace formdig
