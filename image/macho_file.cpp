/*
 * Parses Mach-O bytes into segments, sections and symbols. ReadAll splits a fat file into slices
 * and hands each to ReadThin, which settles byte order and word size from the magic; ReadCommands
 * relies on both, then walks the load commands once and fills the lists. Ranges are checked before
 * the fields in them are read, which is what allows the unchecked dereferences further on. Where a
 * segment's or section's contents lie is recorded as stored, and tested when a caller asks for the
 * bytes.
 */
#include "image/macho_file.h"

#include <cerrno>
#include <cstring>

namespace formdig {

namespace {

constexpr std::uint32_t kMagic32 = 0xFEEDFACE, kMagic64 = 0xFEEDFACF, kFat = 0xCAFEBABE, kFat64 = 0xCAFEBABF;
constexpr std::uint32_t kSegment = 0x1, kSegment64 = 0x19, kSymtab = 0x2;
constexpr std::uint32_t kMaxCommands = 4096, kMaxSections = 1024, kMaxSlices = 32;
constexpr std::uint32_t kMaxSymbols = 1u << 20;
constexpr std::size_t kMaxName = 4096;

Failure Damaged(const std::string& what) { return Failure{ENOEXEC, "its Mach-O " + what}; }

// A name that fills its 16-byte field has no nul, so the length is bounded by the field.
std::string FixedName(std::span<const std::uint8_t> field) {
  const auto* begin = reinterpret_cast<const char*>(field.data());
  return std::string(begin, strnlen(begin, field.size()));
}

}  // namespace

// Thin magics count in either byte order, since they tell the order of the file; fat ones in
// big-endian order only.
bool MachOFile::HasMagic(std::span<const std::uint8_t> bytes) {
  const auto magic = ByteReader(bytes).Read<std::uint32_t>(0, true);
  if (!magic) return false;
  for (const std::uint32_t m : {kMagic32, kMagic64})
    if (*magic == m || __builtin_bswap32(*magic) == m) return true;
  return *magic == kFat || *magic == kFat64;
}

Expected<std::vector<MachOFile>> MachOFile::ReadAll(std::span<const std::uint8_t> bytes) {
  const ByteReader r(bytes);
  const auto magic = r.Read<std::uint32_t>(0, true);
  std::vector<MachOFile> files;
  if (magic && (*magic == kFat || *magic == kFat64)) {
    // Fat headers are big-endian whatever the slices are.
    const bool wide = *magic == kFat64;
    const auto count = r.Read<std::uint32_t>(4, true);
    const std::uint64_t entry = wide ? 32 : 20;
    // Proves that the whole slice table is present, so the reads in the loop cannot fail. Two
    // 20-byte entries need bytes 8 to 47.
    if (!count || *count == 0 || *count > kMaxSlices || !r.Contains(8, *count * entry))
      return Damaged("fat header is damaged");
    for (std::uint32_t i = 0; i < *count; ++i) {
      const std::uint64_t at = 8 + i * entry;
      const std::uint64_t offset = wide ? *r.Read<std::uint64_t>(at + 8, true) : *r.Read<std::uint32_t>(at + 8, true);
      const std::uint64_t size = wide ? *r.Read<std::uint64_t>(at + 16, true) : *r.Read<std::uint32_t>(at + 12, true);
      const auto slice = r.Bytes(offset, size);
      if (!slice) return Damaged("slice lies outside the file");
      const auto inner = ByteReader(*slice).Read<std::uint32_t>(0, true);
      // ReadThin knows no fat magic and would refuse such a slice too; testing here gives the
      // precise reason and keeps the nesting at one level.
      if (inner && (*inner == kFat || *inner == kFat64)) return Damaged("slice is itself fat");
      auto file = ReadThin(*slice);
      if (!file) return file.error();
      files.push_back(std::move(*file));
    }
    return files;
  }
  auto file = ReadThin(bytes);
  if (!file) return file.error();
  files.push_back(std::move(*file));
  return files;
}

// Reads one slice. Its bytes become the file's whole reader, so offsets in the load commands count
// from the slice's start, not from that of the fat file.
Expected<MachOFile> MachOFile::ReadThin(std::span<const std::uint8_t> bytes) {
  MachOFile file;
  file.bytes_ = ByteReader(bytes);
  // Read as little-endian: a direct match means a little-endian file, a match after swapping a
  // big-endian one.
  const auto magic = file.bytes_.Read<std::uint32_t>(0, false);
  if (!magic) return Damaged("header is cut short");
  if (*magic == kMagic32 || *magic == kMagic64) {
    file.big_ = false;
    file.is64_ = *magic == kMagic64;
  } else if (__builtin_bswap32(*magic) == kMagic32 || __builtin_bswap32(*magic) == kMagic64) {
    file.big_ = true;
    file.is64_ = __builtin_bswap32(*magic) == kMagic64;
  } else {
    return Damaged("header is damaged");
  }
  std::string error;
  if (!file.ReadCommands(error)) return Damaged(error);
  return file;
}

// Fills the lists from the load commands, with error set when it returns false. Commands of other
// kinds are stepped over by their size. It needs big_ and is64_ set beforehand, since Read and the
// entry sizes depend on them.
bool MachOFile::ReadCommands(std::string& error) {
  const std::uint64_t header = is64_ ? 32 : 28;
  const auto file_type = Read<std::uint32_t>(12), count = Read<std::uint32_t>(16), size = Read<std::uint32_t>(20);
  if (!file_type || !count || !size || *count > kMaxCommands || !bytes_.Contains(header, *size)) {
    error = "load commands lie outside the file";
    return false;
  }
  file_type_ = *file_type;
  const std::uint64_t end = header + *size;
  std::uint64_t at = header;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto cmd = Read<std::uint32_t>(at), cmd_size = Read<std::uint32_t>(at + 4);
    // A command holds at least its own two words; the minimum of 8 also keeps the walk moving
    // forward, where a size of 0 would stay in place. The sum is 64-bit and cannot wrap.
    if (!cmd || !cmd_size || *cmd_size < 8 || at + *cmd_size > end) {
      error = "load command is damaged";
      return false;
    }
    if (*cmd == kSegment || *cmd == kSegment64) {
      const bool wide = *cmd == kSegment64;
      const std::uint64_t fixed = wide ? 72 : 56, section_size = wide ? 80 : 68;
      if (*cmd_size < fixed) {
        error = "segment command is cut short";
        return false;
      }
      MachOSegment segment;
      segment.name = FixedName(*bytes_.Bytes(at + 8, 16));
      // Address and size fields are as wide as the command's kind says. The dereference holds
      // because callers stay inside the command, already known to lie in the file.
      const auto word = [&](std::uint64_t o) -> std::uint64_t {
        return wide ? *Read<std::uint64_t>(o) : *Read<std::uint32_t>(o);
      };
      const std::uint64_t w = wide ? 8 : 4;
      segment.address = word(at + 24);
      segment.memory_size = word(at + 24 + w);
      segment.offset = word(at + 24 + 2 * w);
      segment.file_size = word(at + 24 + 3 * w);
      // The word before this one is the maximum protection, skipped here; the section count
      // follows.
      segment.protection = *Read<std::uint32_t>(at + 24 + 4 * w + 4);
      const std::uint32_t sections = *Read<std::uint32_t>(at + 24 + 4 * w + 8);
      // The section headers must fit in the command behind its fixed part: two sections in a
      // 64-bit segment need 72 + 2 * 80 = 232 bytes.
      if (sections > kMaxSections || fixed + sections * section_size > *cmd_size) {
        error = "segment's sections lie outside its command";
        return false;
      }
      for (std::uint32_t k = 0; k < sections; ++k) {
        const std::uint64_t s = at + fixed + k * section_size;
        MachOSection section;
        section.name = FixedName(*bytes_.Bytes(s, 16));
        section.segment = FixedName(*bytes_.Bytes(s + 16, 16));
        section.address = word(s + 32);
        section.size = word(s + 32 + w);
        section.offset = *Read<std::uint32_t>(s + 32 + 2 * w);
        section.flags = *Read<std::uint32_t>(s + 32 + 2 * w + 16);
        // Sections of successive segments go into one list in file order. Symbols refer to it by
        // 1-based position, so entries must not be dropped or reordered.
        sections_.push_back(std::move(section));
      }
      segments_.push_back(std::move(segment));
    } else if (*cmd == kSymtab && *cmd_size >= 24) {
      const std::uint32_t table = *Read<std::uint32_t>(at + 8), symbols = *Read<std::uint32_t>(at + 12);
      const std::uint32_t strings = *Read<std::uint32_t>(at + 16), strings_size = *Read<std::uint32_t>(at + 20);
      const std::uint64_t entry = is64_ ? 16 : 12;
      const auto names = bytes_.Bytes(strings, strings_size);
      // Checks the whole table at once, which the dereferences in the loop below depend on.
      if (symbols > kMaxSymbols || !names || !bytes_.Contains(table, symbols * entry)) {
        error = "symbol table lies outside the file";
        return false;
      }
      for (std::uint32_t k = 0; k < symbols; ++k) {
        const std::uint64_t s = table + k * entry;
        MachOSymbol symbol;
        const std::uint32_t name_at = *Read<std::uint32_t>(s);
        // A name offset past the string table leaves the name empty but keeps the symbol. The scan
        // stops at the table's end or after kMaxName bytes, so a last string without a nul is not
        // overrun.
        if (name_at < names->size()) {
          const auto* begin = reinterpret_cast<const char*>(names->data()) + name_at;
          symbol.name.assign(begin, strnlen(begin, std::min<std::size_t>(names->size() - name_at, kMaxName)));
        }
        symbol.type = *bytes_.Read<std::uint8_t>(s + 4);
        symbol.section = *bytes_.Read<std::uint8_t>(s + 5);
        symbol.value = is64_ ? *Read<std::uint64_t>(s + 8) : *Read<std::uint32_t>(s + 8);
        symbols_.push_back(std::move(symbol));
      }
    }
    at += *cmd_size;
  }
  return true;
}

// Compares the segment name stored in the section itself, not that of the enclosing segment:
// object files put sections under one unnamed segment. The first match wins, and the pointer lives
// as long as this file's section list.
const MachOSection* MachOFile::FindSection(std::string_view segment, std::string_view name) const {
  for (const MachOSection& s : sections_)
    if (s.segment == segment && s.name == name) return &s;
  return nullptr;
}

}  // namespace formdig
