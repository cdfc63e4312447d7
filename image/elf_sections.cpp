/*
 * Finds one section by name directly in the bytes of a 64-bit little-endian ELF file, without
 * building an ElfFile. The whole section header table is checked against the file first, so the
 * header reads after that can be dereferenced; the section's own bytes are checked when they are
 * returned.
 */
#include "image/elf_sections.h"

#include <cstring>

#include "platform/byte_reader.h"

namespace formdig {

std::optional<std::span<const std::uint8_t>> FindElfSection(std::span<const std::uint8_t> file, std::string_view name) {
  const ByteReader r(file);
  const auto ident = r.Bytes(0, 6);
  // ELF magic, 64-bit class, little-endian data.
  if (!ident || std::memcmp(ident->data(), "\x7F" "ELF\x02\x01", 6) != 0) return std::nullopt;
  const auto table = r.Read<std::uint64_t>(0x28);
  const auto entry_size = r.Read<std::uint16_t>(0x3A);
  const auto count = r.Read<std::uint16_t>(0x3C);
  const auto names_index = r.Read<std::uint16_t>(0x3E);
  if (!table || !entry_size || !count || !names_index || *entry_size < 64 || *names_index >= *count) return std::nullopt;
  if (!r.Contains(*table, std::uint64_t{*count} * *entry_size)) return std::nullopt;
  auto section = [&](std::uint32_t i) { return *table + std::uint64_t{i} * *entry_size; };
  // In a 64-bit section header 0x18 is the file offset and 0x20 the size.
  const std::uint64_t names_at = *r.Read<std::uint64_t>(section(*names_index) + 0x18);
  const std::uint64_t names_size = *r.Read<std::uint64_t>(section(*names_index) + 0x20);
  const auto names = r.Bytes(names_at, names_size);
  if (!names) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint32_t name_at = *r.Read<std::uint32_t>(section(i));
    // A bad name offset rules out this section alone, and the search goes on.
    if (name_at >= names->size()) continue;
    const auto* begin = reinterpret_cast<const char*>(names->data()) + name_at;
    if (std::string_view(begin, strnlen(begin, names->size() - name_at)) != name) continue;
    return r.Bytes(*r.Read<std::uint64_t>(section(i) + 0x18), *r.Read<std::uint64_t>(section(i) + 0x20));
  }
  return std::nullopt;
}

}  // namespace formdig
