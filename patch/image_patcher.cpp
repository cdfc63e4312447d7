#include "patch/image_patcher.h"

#include <algorithm>

#include "platform/byte_writer.h"

namespace formdig {

namespace {

constexpr std::uint32_t kResourceDirectory = 2, kCertificateDirectory = 4, kDebugDirectory = 6,
                        kBoundImportDirectory = 11;
constexpr std::uint32_t kResourceFlags = 0x40000040;  // initialised data, readable

std::uint64_t Align(std::uint64_t value, std::uint64_t to) { return AlignUp(value, to); }

// Header fields of the image being rewritten, through the bounds-checked
// reader: a field past the end reads as 0.
std::uint32_t Get32(const std::string& b, std::size_t at) { return ByteReader(AsBytes(b)).Read<std::uint32_t>(at).value_or(0); }
std::uint16_t Get16(const std::string& b, std::size_t at) { return ByteReader(AsBytes(b)).Read<std::uint16_t>(at).value_or(0); }

using Section = FileSection;

}  // namespace

std::uint32_t PeChecksum(const std::string& file, std::size_t checksum_at) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < file.size(); i += 2) {
    if (i >= checksum_at && i < checksum_at + 4) continue;
    std::uint32_t word = static_cast<unsigned char>(file[i]);
    if (i + 1 < file.size()) word |= static_cast<std::uint32_t>(static_cast<unsigned char>(file[i + 1])) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + file.size());
}

std::optional<HeaderLayout> ReadHeaderLayout(const std::string& file, bool is64, std::string& error) {
  HeaderLayout l;
  const ByteReader r(AsBytes(file));
  l.pe = r.Read<std::uint32_t>(0x3C).value_or(0);
  l.coff = l.pe + 4;
  const auto optional_size = r.Read<std::uint16_t>(l.coff + 16);
  l.optional = l.coff + 20;
  const std::uint32_t fixed = is64 ? 112 : 96;
  l.directories = l.optional + fixed;
  if (!optional_size || !r.Contains(l.optional, *optional_size) || *optional_size < fixed) {
    error = "its headers are damaged";
    return std::nullopt;
  }
  l.directory_count = std::min<std::uint32_t>(*r.Read<std::uint32_t>(l.directories - 4), (*optional_size - fixed) / 8);
  l.section_count = *r.Read<std::uint16_t>(l.coff + 2);
  l.table = l.optional + *optional_size;
  l.section_alignment = *r.Read<std::uint32_t>(l.optional + 32);
  l.file_alignment = *r.Read<std::uint32_t>(l.optional + 36);
  if (!r.Contains(l.table, 40ull * l.section_count) || l.section_count == 0 || l.file_alignment == 0 ||
      l.section_alignment == 0) {
    error = "its headers hold no usable section table";
    return std::nullopt;
  }
  return l;
}

std::string SectionHeader(const std::string& name, std::uint64_t virtual_size, std::uint64_t va, std::uint64_t raw_size,
                          std::uint64_t raw_offset, std::uint32_t flags) {
  std::string header(40, '\0');
  header.replace(0, std::min<std::size_t>(name.size(), 8), name.substr(0, 8));
  PutLe(header, 8, virtual_size, 4);
  PutLe(header, 12, va, 4);
  PutLe(header, 16, raw_size, 4);
  PutLe(header, 20, raw_offset, 4);
  PutLe(header, 36, flags, 4);
  return header;
}

std::optional<SectionTable> ReadSectionTable(const std::string& file, const HeaderLayout& l, std::string& error) {
  SectionTable t;
  t.first_raw = file.size();
  t.first_va = UINT32_MAX;
  for (std::uint32_t i = 0; i < l.section_count; ++i) {
    const std::size_t at = l.Section(i);
    std::string name = file.substr(at, 8);
    name.resize(std::min(name.find('\0'), name.size()));
    t.sections.push_back({i, Get32(file, at + 12), Get32(file, at + 8), Get32(file, at + 16), Get32(file, at + 20),
                          std::move(name), Get32(file, at + 36)});
  }
  for (const FileSection& s : t.sections) {
    if (s.raw_size) {
      t.raw_end = std::max<std::uint64_t>(t.raw_end, std::uint64_t{s.raw_offset} + s.raw_size);
      t.first_raw = std::min<std::uint64_t>(t.first_raw, s.raw_offset);
    }
    t.image_end = std::max<std::uint64_t>(t.image_end, std::uint64_t{s.va} + std::max(s.virtual_size, s.raw_size));
    t.first_va = std::min(t.first_va, s.va);
  }
  if (t.raw_end > file.size()) {
    error = "its sections run past the end of the file";
    return std::nullopt;
  }
  return t;
}

PatchedImage RebuildResources(const std::string& original, const PeImage& image, const WritableResourceTree& tree,
                              const PatchOptions& options) {
  PatchedImage result;
  std::string b = original;
  std::optional<HeaderLayout> headers = ReadHeaderLayout(original, image.Is64(), result.error);
  if (!headers) return result;
  HeaderLayout& l = *headers;
  if (l.directory_count <= kResourceDirectory) {
    result.error = "its headers leave no room for a resource directory";
    return result;
  }
  std::optional<SectionTable> table = ReadSectionTable(original, l, result.error);
  if (!table) return result;
  std::vector<Section>& sections = table->sections;
  const std::uint64_t raw_end = table->raw_end, first_raw = table->first_raw, image_end = table->image_end;
  const std::uint32_t first_va = table->first_va;

  // The certificate ends the file as a rule; any change breaks it.
  std::string overlay = original.substr(raw_end);
  if (l.directory_count > kCertificateDirectory) {
    const std::size_t d = l.Directory(kCertificateDirectory);
    const std::uint32_t at = Get32(b, d), size = Get32(b, d + 4);
    if (at || size) {
      PutLe(b, d, 0, 8);
      if (std::uint64_t{at} + size == original.size() && at >= raw_end) overlay.resize(at - raw_end);
      result.warnings.push_back("its Authenticode signature was dropped: sign the new program again");
    }
  }

  const std::uint32_t tree_rva = Get32(b, l.Directory(kResourceDirectory));
  const Section* home = nullptr;
  for (const Section& s : sections)
    if (tree_rva && tree_rva >= s.va && tree_rva - s.va < std::max(s.virtual_size, s.raw_size)) home = &s;
  // Another directory inside the resource section keeps the tree from
  // being rewritten there.
  bool shared = false;
  for (std::uint32_t i = 0; home && i < l.directory_count; ++i) {
    if (i == kResourceDirectory || i == kCertificateDirectory) continue;
    const std::uint32_t rva = Get32(b, l.Directory(i));
    if (rva && rva >= home->va && rva - home->va < std::max(home->virtual_size, home->raw_size)) shared = true;
  }
  const bool last = home && std::all_of(sections.begin(), sections.end(), [&](const Section& s) {
    return s.index == home->index || (s.va < home->va && (s.raw_size == 0 || s.raw_offset < home->raw_offset));
  });
  const std::uint32_t offset_in_home = home ? tree_rva - home->va : 0;
  std::string block = tree.Build(home ? tree_rva : 0);
  std::uint64_t next_va = UINT64_MAX;
  for (const Section& s : sections)
    if (home && s.va > home->va) next_va = std::min<std::uint64_t>(next_va, s.va);
  const std::uint64_t needed = std::uint64_t{offset_in_home} + block.size();
  const bool fits = home && needed <= home->raw_size && needed <= next_va - home->va;

  std::uint64_t new_raw_end = raw_end;
  std::int64_t initialised_change = 0;
  if (home && !shared && !options.new_section && (last || fits)) {
    result.in_place = true;
    const std::size_t at = l.Section(home->index);
    const std::uint32_t raw = last ? static_cast<std::uint32_t>(Align(needed, l.file_alignment)) : home->raw_size;
    b.resize(std::max<std::uint64_t>(b.size(), std::uint64_t{home->raw_offset} + std::max(raw, home->raw_size)), '\0');
    std::fill(b.begin() + home->raw_offset, b.begin() + home->raw_offset + std::max(raw, home->raw_size), '\0');
    b.replace(home->raw_offset + offset_in_home, block.size(), block);
    PutLe(b, at + 8, needed, 4);
    PutLe(b, at + 16, raw, 4);
    initialised_change = static_cast<std::int64_t>(raw) - home->raw_size;
    if (last) new_raw_end = std::uint64_t{home->raw_offset} + raw;
    PutLe(b, l.Directory(kResourceDirectory), tree_rva, 4);
  } else {
    // A new last section; its header goes after the table, which may need
    // the room of the headers' padding, of a bound import table, or of the
    // DOS stub's tail.
    std::size_t table_end = l.Section(l.section_count);
    if (table_end + 40 > first_raw || table_end + 40 > first_va) {
      const std::size_t gap = l.pe > 0x40 ? l.pe - 0x40 : 0;
      if (gap == 0 || table_end - gap + 40 > std::min<std::uint64_t>(first_raw, first_va)) {
        result.error = "its headers leave no room for one more section";
        return result;
      }
      std::copy(b.begin() + static_cast<std::ptrdiff_t>(l.pe), b.begin() + static_cast<std::ptrdiff_t>(table_end),
                b.begin() + 0x40);
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(table_end - gap), b.begin() + static_cast<std::ptrdiff_t>(table_end), '\0');
      PutLe(b, 0x3C, 0x40, 4);
      l.pe -= gap;
      l.coff -= gap;
      l.optional -= gap;
      l.directories -= gap;
      l.table -= gap;
      table_end -= gap;
    }
    if (l.directory_count > kBoundImportDirectory) {
      const std::size_t d = l.Directory(kBoundImportDirectory);
      const std::uint32_t at = Get32(b, d), size = Get32(b, d + 4);
      if (size && at < table_end + 40 && at + size > table_end && std::uint64_t{at} + size <= b.size()) {
        PutLe(b, d, 0, 8);
        std::fill(b.begin() + at, b.begin() + at + size, '\0');
      }
    }
    const std::size_t headers_at = l.optional + 60;
    if (table_end + 40 > Get32(b, headers_at)) PutLe(b, headers_at, Align(table_end + 40, l.file_alignment), 4);
    if (home) {
      std::string& name = b;
      const std::size_t at = l.Section(home->index);
      std::fill(name.begin() + static_cast<std::ptrdiff_t>(at), name.begin() + static_cast<std::ptrdiff_t>(at + 8), '\0');
      name.replace(at, 6, ".rsrc0");
    }
    const std::uint64_t va = Align(image_end, l.section_alignment);
    const std::uint64_t raw_at = Align(raw_end, l.file_alignment);
    block = tree.Build(static_cast<std::uint32_t>(va));
    const std::uint64_t raw = Align(block.size(), l.file_alignment);
    b.replace(table_end, 40, SectionHeader(".rsrc", block.size(), va, raw, raw_at, kResourceFlags));
    PutLe(b, l.coff + 2, l.section_count + 1, 2);
    b.resize(raw_at, '\0');
    b += block;
    b.resize(raw_at + raw, '\0');
    new_raw_end = raw_at + raw;
    initialised_change = static_cast<std::int64_t>(raw);
    sections.push_back({l.section_count, static_cast<std::uint32_t>(va), static_cast<std::uint32_t>(block.size()),
                        static_cast<std::uint32_t>(raw), static_cast<std::uint32_t>(raw_at), ".rsrc", kResourceFlags});
    PutLe(b, l.Directory(kResourceDirectory), va, 4);
  }
  PutLe(b, l.Directory(kResourceDirectory) + 4, block.size(), 4);

  // The image's size and its initialised data.
  std::uint64_t end = 0;
  for (std::uint32_t i = 0; i < Get16(b, l.coff + 2); ++i) {
    const std::size_t at = l.Section(i);
    const std::uint32_t vs = Get32(b, at + 8);
    end = std::max<std::uint64_t>(end, std::uint64_t{Get32(b, at + 12)} + (vs ? vs : Get32(b, at + 16)));
  }
  PutLe(b, l.optional + 56, Align(end, l.section_alignment), 4);
  PutLe(b, l.optional + 8, static_cast<std::uint32_t>(static_cast<std::int64_t>(Get32(b, l.optional + 8)) + initialised_change), 4);

  // The overlay after the new end; pointers into it move with it.
  b.resize(new_raw_end, '\0');
  const std::int64_t shift = static_cast<std::int64_t>(new_raw_end) - static_cast<std::int64_t>(raw_end);
  if (!overlay.empty()) {
    b += overlay;
    if (shift != 0) result.warnings.push_back("the data appended after the image (its overlay) moved by " +
                                              std::to_string(shift) + " bytes; tools that find it by its file offset will not");
  }
  const std::uint32_t symbols = Get32(b, l.coff + 8);
  if (symbols && symbols >= raw_end && shift != 0) PutLe(b, l.coff + 8, static_cast<std::uint32_t>(symbols + shift), 4);
  if (l.directory_count > kDebugDirectory && shift != 0) {
    const std::uint32_t rva = Get32(b, l.Directory(kDebugDirectory)), size = Get32(b, l.Directory(kDebugDirectory) + 4);
    for (const Section& s : sections) {
      if (!rva || rva < s.va || rva - s.va >= s.raw_size) continue;
      const std::uint64_t at = std::uint64_t{s.raw_offset} + (rva - s.va);
      for (std::uint64_t e = at; e + 28 <= at + size && e + 28 <= b.size(); e += 28) {
        const std::uint32_t pointer = Get32(b, e + 24);
        if (pointer >= raw_end) PutLe(b, e + 24, static_cast<std::uint32_t>(pointer + shift), 4);
      }
      break;
    }
  }
  const std::size_t checksum_at = l.optional + 64;
  if (Get32(b, checksum_at) != 0) PutLe(b, checksum_at, PeChecksum(b, checksum_at), 4);
  result.bytes = std::move(b);
  return result;
}

}  // namespace formdig
