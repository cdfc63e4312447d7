// Pictures kept inside forms: which binary property values hold a picture,
// and whether its bytes are a whole, sound file of a known format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace formdig {

struct PictureData {
  std::string extension;                // "bmp", "jpg", "png", "gif", "ico", "wmf", "emf"
  std::span<const std::uint8_t> file;   // the picture file's bytes
};

// The picture inside the Binary value of a property such as Picture.Data
// (a graphic class name, then by class a 4-byte size and the file, or the
// file itself), Glyph.Data or Bitmap.Data (a size, then a BMP file) or
// Icon.Data (an ICO file, sizes first in Lazarus forms); under any other
// name, data in one of those shapes whose file is a picture. Every size is
// checked against the data and the file's own structure is walked; what
// does not check out is no picture, and why goes to reason.
std::optional<PictureData> FindPicture(std::string_view property, std::span<const std::uint8_t> data,
                                       std::string& reason);

// The format of a picture file, or nothing when its bytes are not a sound
// file of one: "bmp", "jpg", "png", "gif", "ico", "wmf" or "emf".
std::optional<std::string> PictureFormat(std::span<const std::uint8_t> file);

}  // namespace formdig
