/*
 * Turns an ELF or Mach-O file into a NonWindowsProgram: its traits, its segments and its resource
 * tree. The magic picks ReadElf or ReadMachO, and both look for a Free Pascal table first. Without
 * one they go through the symbols: DelphiResourceSymbol splits a symbol's name into type and name,
 * and AddDelphiRecord adds the record it points at to the tree. Spans in the result refer to the
 * input bytes.
 */
#include "image/non_windows_program.h"

#include <cerrno>

#include "image/elf_file.h"
#include "image/fpc_resources.h"
#include "image/macho_file.h"
#include "platform/ascii.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

// One record Delphi's linker puts at a resource's symbol: a u32 (little-
// endian) length, then the data.
bool AddDelphiRecord(ResourceTree& tree, std::span<const std::uint8_t> section, std::uint64_t offset,
                     std::uint64_t symbol_size, const std::string& type, const std::string& name) {
  const ByteReader r(section);
  const auto length = r.Read<std::uint32_t>(offset);
  // A symbol size of 0 means unknown and sets no limit. Otherwise the length word and the data
  // must fit in it: a size of 20 allows at most 16 bytes of data. The sum is 64-bit so that a huge
  // length cannot wrap.
  if (!length || (symbol_size && std::uint64_t{*length} + 4 > symbol_size)) return false;
  const auto data = r.Bytes(offset + 4, *length);
  if (!data) return false;
  ResourceId type_id;
  // RCDATA becomes the numeric type that Windows resources use for it; other types stay named.
  // Type and name are put in upper case, so the spelling in the symbol doesn't matter.
  if (SameTextAscii(type, "RCDATA")) {
    type_id.number = RT_RCDATA;
  } else {
    type_id.named = true;
    type_id.name = Utf8ToUtf16(UpperAscii(type));
  }
  ResourceId name_id;
  name_id.named = true;
  name_id.name = Utf8ToUtf16(UpperAscii(name));
  ResourceLanguage& leaf = tree.Insert(type_id, name_id, 0);
  leaf.size = *length;
  leaf.data = data;
  return true;
}

Expected<NonWindowsProgram> ReadElf(std::span<const std::uint8_t> bytes) {
  auto elf = ElfFile::Read(bytes);
  if (!elf) return elf.error();
  NonWindowsProgram program;
  program.container = ProgramContainer::Elf;
  program.is64 = elf->Is64();
  program.kind = program.is64 ? "elf64" : "elf32";
  program.big_endian = elf->BigEndian();
  // Position-independent executables have the shared type too; the .interp section, which names
  // the dynamic loader, tells them from libraries.
  program.library = elf->Type() == kElfShared && elf->FindSection(".interp") == nullptr;
  program.entry = elf->Entry();
  program.machine = elf->Machine();
  for (const ElfSegment& s : elf->Segments()) {
    if (s.type != kElfLoad) continue;
    // The smaller size counts, so the span never exceeds the segment's memory. A segment whose
    // bytes lie outside the file is kept, with an empty span.
    const auto data = elf->Bytes().Bytes(s.offset, std::min(s.file_size, s.memory_size));
    program.segments.push_back({"", s.address, s.memory_size, data ? *data : std::span<const std::uint8_t>(),
                                (s.flags & kElfSegmentExecute) != 0, (s.flags & kElfSegmentWrite) != 0});
  }
  auto tree = ReadElfResources(*elf);
  if (tree) {
    program.resources = std::move(*tree);
    program.resources_from = "fpc.resources";
    return program;
  }
  // ENOENT means there is no such table and lets the search go on; any other error is a damaged
  // table and fails the read.
  if (tree.error().code != ENOENT) return tree.error();
  // Delphi's non-Windows builds: records in ".rsrc" at "__rsrc_N...E" symbols.
  for (std::size_t i = 0; i < elf->Sections().size(); ++i) {
    const ElfSection& section = elf->Sections()[i];
    if (section.name != ".rsrc") continue;
    const auto data = elf->SectionBytes(section);
    if (!data) continue;
    for (const ElfSection& table : elf->Sections()) {
      if (table.type != kElfSymtab && table.type != kElfDynsym) continue;
      for (const ElfSymbol& symbol : elf->Symbols(table)) {
        const auto parts = DelphiResourceSymbol(symbol.name);
        if (!parts || symbol.section != i) continue;
        // Symbol values are section offsets in an object file and addresses elsewhere: value
        // 0x5040 in a section at 0x5000 gives offset 0x40. A value below the base is skipped, as
        // the subtraction would wrap.
        const std::uint64_t base = elf->Type() == kElfRelocatable ? 0 : section.address;
        if (symbol.value < base) continue;
        if (AddDelphiRecord(program.resources, *data, symbol.value - base, symbol.size, parts->first, parts->second))
          program.resources_from = "Delphi .rsrc records";
      }
    }
    break;
  }
  return program;
}

// Goes through the slices until one yields resources. The fields are overwritten for each slice,
// so when none has any, the program describes the last one, with an empty tree.
Expected<NonWindowsProgram> ReadMachO(std::span<const std::uint8_t> bytes) {
  auto slices = MachOFile::ReadAll(bytes);
  if (!slices) return slices.error();
  NonWindowsProgram program;
  program.container = ProgramContainer::MachO;
  // Every slice of a fat file holds the same forms: the first with any gives them.
  for (const MachOFile& file : *slices) {
    program.is64 = file.Is64();
    program.kind = file.Is64() ? "mach-o64" : "mach-o32";
    program.big_endian = file.BigEndian();
    program.library = file.FileType() == kMachODylib || file.FileType() == kMachOBundle;
    // Drops the segments of the slice before, which would otherwise mix with this one's.
    program.segments.clear();
    std::uint64_t text_address = 0;
    for (const MachOSegment& s : file.Segments()) {
      if (s.name == "__TEXT") text_address = s.address;
      const auto data = file.Bytes().Bytes(s.offset, std::min(s.file_size, s.memory_size));
      program.segments.push_back({s.name, s.address, s.memory_size, data ? *data : std::span<const std::uint8_t>(),
                                  (s.protection & 4) != 0, (s.protection & 2) != 0});
    }
    if (const MachOSection* section = file.FindSection("__DATA", "fpc.resources")) {
      const auto data = file.SectionBytes(*section);
      if (!data) return Failure{ENOEXEC, "its resource section lies outside the file"};
      FpcResourceTable t;
      t.bytes = *data;
      t.is64 = file.Is64();
      t.big_endian = file.BigEndian();
      // An object's slots hold offsets; a program's addresses, or with
      // chained fixups the target in the low 36 bits (an address, or an
      // offset from the image's start).
      t.address = file.FileType() == kMachOObject ? 0 : section->address;
      // Tries the readings in turn: pointers as stored, then masked, then masked plus the __TEXT
      // address. The reader checks the whole tree, so a wrong reading shows as an error. For
      // example, 0x0010000000004000 masks to 0x4000, and with __TEXT at 0x100000000 becomes
      // 0x100004000. If all fail, the last error is reported.
      auto tree = ReadFpcResources(t);
      if (!tree && file.FileType() != kMachOObject && file.Is64()) {
        t.mask = (std::uint64_t{1} << 36) - 1;
        tree = ReadFpcResources(t);
        if (!tree) {
          t.base = text_address;
          tree = ReadFpcResources(t);
        }
      }
      if (!tree) return tree.error();
      program.resources = std::move(*tree);
      program.resources_from = "fpc.resources";
      return program;
    }
    const MachOSection* rsrc = file.FindSection("__RSRC", "__rsrc");
    if (!rsrc) continue;
    const auto data = file.SectionBytes(*rsrc);
    if (!data) continue;
    // Finds the section's 1-based position, the form in which symbols name their section; 0 would
    // stand for none.
    std::size_t index = 0;
    for (std::size_t k = 0; k < file.Sections().size(); ++k)
      if (&file.Sections()[k] == rsrc) index = k + 1;
    for (const MachOSymbol& symbol : file.Symbols()) {
      const auto parts = DelphiResourceSymbol(symbol.name);
      if (!parts || symbol.section != index || symbol.value < rsrc->address) continue;
      // Mach-O symbols carry no size, so 0 is passed and the section's end is the limit.
      if (AddDelphiRecord(program.resources, *data, symbol.value - rsrc->address, 0, parts->first, parts->second))
        program.resources_from = "Delphi .rsrc records";
    }
    if (!program.resources_from.empty()) return program;
  }
  return program;
}

}  // namespace

bool IsNonWindowsProgram(std::span<const std::uint8_t> bytes) {
  return ElfFile::HasMagic(bytes) || MachOFile::HasMagic(bytes);
}

Expected<NonWindowsProgram> ReadNonWindowsProgram(std::span<const std::uint8_t> bytes) {
  if (ElfFile::HasMagic(bytes)) return ReadElf(bytes);
  if (MachOFile::HasMagic(bytes)) return ReadMachO(bytes);
  return Failure{ENOEXEC, "not an ELF or Mach-O file"};
}

// Undoes the length-prefixed encoding: in "__rsrc_N6RCDATA6tform1E" the 6 takes "RCDATA", the next
// 6 takes "tform1", and nothing may be left before the final E. Mach-O's extra underscore is
// removed first.
std::optional<std::pair<std::string, std::string>> DelphiResourceSymbol(std::string_view symbol) {
  if (!symbol.empty() && symbol.substr(0, 3) == "___") symbol.remove_prefix(1);
  if (symbol.substr(0, 8) != "__rsrc_N" || symbol.size() < 10 || symbol.back() != 'E') return std::nullopt;
  std::string_view rest = symbol.substr(8, symbol.size() - 9);
  std::string parts[2];
  for (std::string& part : parts) {
    std::size_t digits = 0, length = 0;
    // Six digits at most keep length below 1000000, so it cannot overflow.
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 6)
      length = length * 10 + static_cast<std::size_t>(rest[digits++] - '0');
    // Compared with what is left after the digits, so a length that reaches past the end is
    // refused rather than cut by substr.
    if (digits == 0 || length == 0 || length > rest.size() - digits) return std::nullopt;
    part = std::string(rest.substr(digits, length));
    rest.remove_prefix(digits + length);
  }
  if (!rest.empty()) return std::nullopt;
  return std::pair(parts[0], parts[1]);
}

}  // namespace formdig
