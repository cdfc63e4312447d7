#include "project/picture_formats.h"

#include <array>
#include <cstring>

#include "platform/ascii.h"
#include "platform/byte_reader.h"

namespace formdig {

namespace {

bool StartsWith(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

bool EndsWithProperty(std::string_view property, std::string_view suffix) {
  return property.size() >= suffix.size() && SameTextAscii(property.substr(property.size() - suffix.size()), suffix);
}

// BITMAPFILEHEADER: its file size and pixel offset inside the data, and a
// DIB header of a size Windows writes.
bool IsBmp(std::span<const std::uint8_t> f) {
  const ByteReader r(f);
  if (!StartsWith(f, "BM") || f.size() < 26) return false;
  const std::uint32_t size = *r.Read<std::uint32_t>(2), pixels = *r.Read<std::uint32_t>(10);
  const std::uint32_t header = *r.Read<std::uint32_t>(14);
  const bool header_known = header == 12 || header == 40 || header == 52 || header == 56 || header == 64 ||
                            header == 108 || header == 124;
  // Some writers leave the file size 0; the pixels must still lie inside.
  return header_known && size <= f.size() && pixels >= 14 + header && pixels <= f.size();
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t BigEndian32(std::span<const std::uint8_t> f, std::size_t at) {
  return std::uint32_t{f[at]} << 24 | std::uint32_t{f[at + 1]} << 16 | std::uint32_t{f[at + 2]} << 8 | f[at + 3];
}

// The signature, then chunks (length, type, data, CRC) up to IEND, each
// inside the data and with its CRC right.
bool IsPng(std::span<const std::uint8_t> f) {
  if (!StartsWith(f, "\x89PNG\r\n\x1A\n")) return false;
  std::size_t at = 8;
  bool first = true;
  while (at + 12 <= f.size()) {
    const std::uint64_t length = BigEndian32(f, at);
    if (length > f.size() - at - 12) return false;
    const auto typed = f.subspan(at + 4, 4 + length);
    if (Crc32(typed) != BigEndian32(f, at + 8 + length)) return false;
    if (first && std::memcmp(typed.data(), "IHDR", 4) != 0) return false;
    if (std::memcmp(typed.data(), "IEND", 4) == 0) return true;
    first = false;
    at += 12 + length;
  }
  return false;
}

// Start of image, and an end-of-image marker after it.
bool IsJpeg(std::span<const std::uint8_t> f) {
  if (!StartsWith(f, "\xFF\xD8\xFF") || f.size() < 4) return false;
  for (std::size_t i = f.size() - 1; i >= 3; --i)
    if (f[i - 1] == 0xFF && f[i] == 0xD9) return true;
  return false;
}

bool IsGif(std::span<const std::uint8_t> f) {
  return (StartsWith(f, "GIF87a") || StartsWith(f, "GIF89a")) && f.size() > 13 && f.back() == 0x3B;
}

// ICONDIR and its entries, each image inside the data.
bool IsIco(std::span<const std::uint8_t> f) {
  const ByteReader r(f);
  if (!StartsWith(f, std::string_view("\0\0\1\0", 4)) || f.size() < 6) return false;
  const std::uint16_t count = *r.Read<std::uint16_t>(4);
  if (count == 0 || !r.Contains(6, std::uint64_t{count} * 16)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = 6 + std::uint64_t{i} * 16;
    const std::uint32_t size = *r.Read<std::uint32_t>(entry + 8), offset = *r.Read<std::uint32_t>(entry + 12);
    if (size == 0 || offset < 6 + std::uint64_t{count} * 16 || !r.Contains(offset, size)) return false;
  }
  return true;
}

// A placeable metafile (its key, then the standard header), or a standard
// one: type 1 or 2, a header of 9 words.
bool IsWmf(std::span<const std::uint8_t> f) {
  const ByteReader r(f);
  std::uint64_t header = 0;
  if (StartsWith(f, "\xD7\xCD\xC6\x9A")) header = 22;
  const auto type = r.Read<std::uint16_t>(header), words = r.Read<std::uint16_t>(header + 2);
  const auto size = r.Read<std::uint32_t>(header + 6);
  return type && (*type == 1 || *type == 2) && words == 9 && size && std::uint64_t{*size} * 2 + header <= f.size();
}

// EMR_HEADER first, " EMF" at offset 40, its size inside the data.
bool IsEmf(std::span<const std::uint8_t> f) {
  const ByteReader r(f);
  const auto type = r.Read<std::uint32_t>(0), size = r.Read<std::uint32_t>(48);
  return type == 1u && f.size() >= 88 && std::memcmp(f.data() + 40, " EMF", 4) == 0 && size && *size <= f.size();
}

// A 4-byte size that counts exactly the bytes after it.
std::optional<std::span<const std::uint8_t>> SizePrefixed(std::span<const std::uint8_t> data) {
  const auto size = ByteReader(data).Read<std::uint32_t>(0);
  if (!size || *size != data.size() - 4) return std::nullopt;
  return data.subspan(4);
}

}  // namespace

std::optional<std::string> PictureFormat(std::span<const std::uint8_t> f) {
  if (IsBmp(f)) return "bmp";
  if (IsPng(f)) return "png";
  if (IsJpeg(f)) return "jpg";
  if (IsGif(f)) return "gif";
  if (IsIco(f)) return "ico";
  if (IsWmf(f)) return "wmf";
  if (IsEmf(f)) return "emf";
  return std::nullopt;
}

std::optional<PictureData> FindPicture(std::string_view property, std::span<const std::uint8_t> data,
                                       std::string& reason) {
  std::span<const std::uint8_t> file;
  if (EndsWithProperty(property, "Picture.Data")) {
    // The graphic's class name first; then either the file or its size and
    // the file, by class (PNG and icons come without a size in Delphi).
    if (data.empty() || data[0] + 1u > data.size()) {
      reason = "no graphic class name";
      return std::nullopt;
    }
    const std::string class_name(data.begin() + 1, data.begin() + 1 + data[0]);
    const auto rest = data.subspan(1 + data[0]);
    if (const auto sized = SizePrefixed(rest); sized && PictureFormat(*sized)) file = *sized;
    else if (PictureFormat(rest)) file = rest;
    else {
      reason = class_name + " data is no picture of a known format";
      return std::nullopt;
    }
  } else if (EndsWithProperty(property, ".Data") || EndsWithProperty(property, "Bitmap")) {
    if (const auto sized = SizePrefixed(data); sized && PictureFormat(*sized)) file = *sized;
    else if (PictureFormat(data)) file = data;
    else {
      reason = "no picture of a known format";
      return std::nullopt;
    }
  } else {
    // A property of another name: a picture only when its data is one in
    // any of the shapes above.
    if (!data.empty() && data[0] >= 2 && data[0] + 1u <= data.size() && data[1] == 'T') {
      const auto rest = data.subspan(1 + data[0]);
      if (const auto sized = SizePrefixed(rest); sized && PictureFormat(*sized)) file = *sized;
      else if (PictureFormat(rest)) file = rest;
    }
    if (file.empty()) {
      if (const auto sized = SizePrefixed(data); sized && PictureFormat(*sized)) file = *sized;
      else if (PictureFormat(data)) file = data;
    }
    if (file.empty()) {
      reason = "no picture of a known format";
      return std::nullopt;
    }
  }
  return PictureData{*PictureFormat(file), file};
}

}  // namespace formdig
