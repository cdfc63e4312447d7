// Named sections of ELF files, read as data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace formdig {

// The bytes of the first section of that name in a 64-bit little-endian ELF
// file; nullopt when the file is no such ELF file or has no such section.
std::optional<std::span<const std::uint8_t>> FindElfSection(std::span<const std::uint8_t> file, std::string_view name);

}  // namespace formdig
