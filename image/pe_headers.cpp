/*
 * Turns the signature, the COFF file header and the optional header found at a given offset into
 * one layout of file offsets and decoded values. The walk goes strictly forward, each offset
 * derived from the one before, and ends with nullopt at the first piece that does not fit. PE32
 * and PE32+ differ only in the structure that is read; the results come out in the same fields.
 */
#include "image/pe_headers.h"

#include <algorithm>

namespace formdig {

std::optional<PeHeaderLayout> ReadPeHeaders(const ByteReader& bytes, std::uint64_t pe_at) {
  PeHeaderLayout l;
  l.pe = pe_at;
  const auto signature = bytes.Read<std::uint32_t>(l.pe);
  if (!signature || *signature != kPeSignature) return std::nullopt;
  l.coff = l.pe + 4;
  const auto file = bytes.View<CoffFileHeader>(l.coff);
  if (!file) return std::nullopt;
  l.file = *file;
  l.optional = l.coff + sizeof(CoffFileHeader);
  const std::uint16_t optional_size = l.file.size_of_optional_header;
  if (!bytes.Contains(l.optional, optional_size)) return std::nullopt;
  const auto magic = bytes.Read<std::uint16_t>(l.optional);
  if (!magic || (*magic != kPe32Magic && *magic != kPe32PlusMagic)) return std::nullopt;
  l.is64 = *magic == kPe32PlusMagic;
  // The fixed fields end where the data directories begin; their count is
  // stored, but never trusted past the optional header's own size.
  const std::uint32_t fixed = l.is64 ? sizeof(Pe32PlusHeader) : sizeof(Pe32Header);
  // This also keeps optional_size - fixed below from wrapping, and it ensures the bytes that the
  // untested view dereferences rely on.
  if (optional_size < fixed) return std::nullopt;
  std::uint32_t stated = 0;
  const auto take = [&](const auto& h) {
    l.entry_point = h.address_of_entry_point;
    l.image_base = h.image_base;
    l.section_alignment = h.section_alignment;
    l.file_alignment = h.file_alignment;
    l.size_of_image = h.size_of_image;
    l.size_of_headers = h.size_of_headers;
    stated = h.number_of_rva_and_sizes;
  };
  if (l.is64) {
    take(*bytes.View<Pe32PlusHeader>(l.optional));
  } else {
    take(*bytes.View<Pe32Header>(l.optional));
  }
  l.directories = l.optional + fixed;
  // For a PE32 header of 224 bytes, (224 - 96) / 8 leaves room for 16 directories, however many
  // are stated.
  l.directory_count = std::min<std::uint32_t>(stated, (optional_size - fixed) / sizeof(DataDirectoryEntry));
  // The section table follows the stated size of the optional header, not the last directory, so
  // any padding between them is skipped.
  l.table = l.optional + optional_size;
  if (!bytes.Contains(l.table, sizeof(CoffSection) * std::uint64_t{l.file.number_of_sections})) return std::nullopt;
  return l;
}

}  // namespace formdig
