/*
 * Decodes an ELF file in three steps whose order matters: the header gives the class, byte order
 * and table positions, and the segment and section readers depend on them. A table is checked as a
 * whole against the file bounds before its entries are read, which is why the optionals from Read
 * are dereferenced without a test. Section names are filled in last, and symbols are decoded on
 * request.
 */
#include "image/elf_file.h"

#include <cerrno>
#include <cstring>

namespace formdig {

namespace {

// Counts past this are damage: real programs have a few dozen sections.
constexpr std::uint32_t kMaxEntries = 4096;
constexpr std::uint64_t kMaxSymbols = 1u << 20;
constexpr std::size_t kMaxName = 4096;

Failure Damaged(const std::string& what) { return Failure{ENOEXEC, "its ELF " + what}; }

// A NUL-terminated name of a string table, at most kMaxName bytes.
std::string NameAt(std::span<const std::uint8_t> table, std::uint64_t at) {
  // An offset at or past the end gives an empty name, and a name without a NUL ends at the table's
  // end or the limit.
  if (at >= table.size()) return {};
  const auto* begin = reinterpret_cast<const char*>(table.data()) + at;
  const std::size_t length = strnlen(begin, std::min<std::uint64_t>(table.size() - at, kMaxName));
  return std::string(begin, length);
}

}  // namespace

bool ElfFile::HasMagic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7F" "ELF", 4) == 0;
}

Expected<ElfFile> ElfFile::Read(std::span<const std::uint8_t> bytes) {
  ElfFile file;
  file.bytes_ = ByteReader(bytes);
  std::string error;
  if (!file.ReadHeader(error) || !file.ReadSegments(error) || !file.ReadSections(error)) return Damaged(error);
  return file;
}

// e_ident, then the header: 52 bytes for ELF32, 64 for ELF64.
bool ElfFile::ReadHeader(std::string& error) {
  const auto ident = bytes_.Bytes(0, 16);
  // Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1 little, 2 big);
  // other values are refused, so the two flags below need no third state.
  if (!ident || !HasMagic(*ident) || ((*ident)[4] != 1 && (*ident)[4] != 2) || ((*ident)[5] != 1 && (*ident)[5] != 2)) {
    error = "header is damaged";
    return false;
  }
  is64_ = (*ident)[4] == 2;
  big_ = (*ident)[5] == 2;
  const std::uint64_t word = PointerSize();
  if (!bytes_.Contains(0, is64_ ? 64 : 52)) {
    error = "header is cut short";
    return false;
  }
  type_ = *Read<std::uint16_t>(16);
  machine_ = *Read<std::uint16_t>(18);
  entry_ = *ReadWord(24);
  segments_at_ = *ReadWord(24 + word);
  sections_at_ = *ReadWord(24 + 2 * word);
  // The three words are the entry address and the two table offsets. For ELF64 this is 24 + 24 + 4
  // = 52, so the segment entry size is at 54 and the names index at 62; for ELF32 it is 40, giving
  // 42 and 50.
  const std::uint64_t rest = 24 + 3 * word + 4;  // after e_flags
  segment_entry_ = *Read<std::uint16_t>(rest + 2);
  segment_count_ = *Read<std::uint16_t>(rest + 4);
  section_entry_ = *Read<std::uint16_t>(rest + 6);
  section_count_ = *Read<std::uint16_t>(rest + 8);
  names_index_ = *Read<std::uint16_t>(rest + 10);
  return true;
}

bool ElfFile::ReadSegments(std::string& error) {
  if (segment_count_ == 0 || segments_at_ == 0) return true;
  // The smallest entry that holds the fields read below. Larger ones are accepted, since the loop
  // steps by the size the header states.
  const std::uint16_t least = is64_ ? 56 : 32;
  if (segment_entry_ < least || segment_count_ > kMaxEntries ||
      !bytes_.Contains(segments_at_, std::uint64_t{segment_count_} * segment_entry_)) {
    error = "program headers lie outside the file";
    return false;
  }
  for (std::uint32_t i = 0; i < segment_count_; ++i) {
    const std::uint64_t at = segments_at_ + std::uint64_t{i} * segment_entry_;
    ElfSegment s;
    s.type = *Read<std::uint32_t>(at);
    if (is64_) {
      s.flags = *Read<std::uint32_t>(at + 4);
      s.offset = *Read<std::uint64_t>(at + 8);
      s.address = *Read<std::uint64_t>(at + 16);
      s.file_size = *Read<std::uint64_t>(at + 32);
      s.memory_size = *Read<std::uint64_t>(at + 40);
    } else {
      s.offset = *Read<std::uint32_t>(at + 4);
      s.address = *Read<std::uint32_t>(at + 8);
      s.file_size = *Read<std::uint32_t>(at + 16);
      s.memory_size = *Read<std::uint32_t>(at + 20);
      s.flags = *Read<std::uint32_t>(at + 24);
    }
    segments_.push_back(s);
  }
  return true;
}

// A file whose section headers are gone (stripped that far) keeps its
// segments: sections are then simply none.
bool ElfFile::ReadSections(std::string& error) {
  if (section_count_ == 0 || sections_at_ == 0) return true;
  const std::uint16_t least = is64_ ? 64 : 40;
  if (section_entry_ < least || section_count_ > kMaxEntries || names_index_ >= section_count_ ||
      !bytes_.Contains(sections_at_, std::uint64_t{section_count_} * section_entry_)) {
    error = "section headers lie outside the file";
    return false;
  }
  // Name offsets wait here until all headers are read, because the section holding the names can
  // stand anywhere in the table.
  std::vector<std::uint32_t> names_at;
  for (std::uint32_t i = 0; i < section_count_; ++i) {
    const std::uint64_t at = sections_at_ + std::uint64_t{i} * section_entry_;
    ElfSection s;
    names_at.push_back(*Read<std::uint32_t>(at));
    s.type = *Read<std::uint32_t>(at + 4);
    if (is64_) {
      s.flags = *Read<std::uint64_t>(at + 8);
      s.address = *Read<std::uint64_t>(at + 16);
      s.offset = *Read<std::uint64_t>(at + 24);
      s.size = *Read<std::uint64_t>(at + 32);
      s.link = *Read<std::uint32_t>(at + 40);
      s.info = *Read<std::uint32_t>(at + 44);
      s.entry_size = *Read<std::uint64_t>(at + 56);
    } else {
      s.flags = *Read<std::uint32_t>(at + 8);
      s.address = *Read<std::uint32_t>(at + 12);
      s.offset = *Read<std::uint32_t>(at + 16);
      s.size = *Read<std::uint32_t>(at + 20);
      s.link = *Read<std::uint32_t>(at + 24);
      s.info = *Read<std::uint32_t>(at + 28);
      s.entry_size = *Read<std::uint32_t>(at + 36);
    }
    sections_.push_back(std::move(s));
  }
  // If that section has no bytes in the file, the sections stay unnamed and the read still
  // succeeds; its index was checked against the count above.
  const auto names = SectionBytes(sections_[names_index_]);
  for (std::size_t i = 0; names && i < sections_.size(); ++i) sections_[i].name = NameAt(*names, names_at[i]);
  return true;
}

const ElfSection* ElfFile::FindSection(std::string_view name) const {
  for (const ElfSection& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<std::span<const std::uint8_t>> ElfFile::SectionBytes(const ElfSection& section) const {
  // The size of such a section is taken up in memory, not in the file, so reading it would return
  // bytes of something else.
  if (section.type == kElfNobits) return std::nullopt;
  return bytes_.Bytes(section.offset, section.size);
}

std::vector<ElfSymbol> ElfFile::Symbols(const ElfSection& table) const {
  std::vector<ElfSymbol> symbols;
  const std::uint64_t entry = is64_ ? 24 : 16;
  const auto data = SectionBytes(table);
  // The link of a symbol table is the index of its string table; without a valid one, no symbols
  // are returned.
  if (!data || table.link >= sections_.size()) return symbols;
  const auto names = SectionBytes(sections_[table.link]);
  if (!names) return symbols;
  // A partial entry at the end is dropped: 100 bytes of 64-bit symbols count as four, with 4 bytes
  // left over.
  const std::uint64_t count = std::min<std::uint64_t>(data->size() / entry, kMaxSymbols);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Read takes file offsets, not offsets into data; SectionBytes has already shown that the
    // range lies in the file.
    const std::uint64_t at = table.offset + i * entry;
    ElfSymbol s;
    s.name = NameAt(*names, *Read<std::uint32_t>(at));
    if (is64_) {
      s.info = *bytes_.Read<std::uint8_t>(at + 4);
      s.section = *Read<std::uint16_t>(at + 6);
      s.value = *Read<std::uint64_t>(at + 8);
      s.size = *Read<std::uint64_t>(at + 16);
    } else {
      s.value = *Read<std::uint32_t>(at + 4);
      s.size = *Read<std::uint32_t>(at + 8);
      s.info = *bytes_.Read<std::uint8_t>(at + 12);
      s.section = *Read<std::uint16_t>(at + 14);
    }
    symbols.push_back(std::move(s));
  }
  return symbols;
}

}  // namespace formdig
