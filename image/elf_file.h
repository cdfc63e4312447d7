// An ELF file (32 or 64-bit, either byte order; program, shared object or
// relocatable object) read as data: its header, segments and sections, each
// table checked to lie inside the file before it is read. Nothing is
// loaded or run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/expected.h"

namespace formdig {

constexpr std::uint16_t kElfRelocatable = 1, kElfExecutable = 2, kElfShared = 3;
constexpr std::uint32_t kElfProgbits = 1, kElfSymtab = 2, kElfStrtab = 3, kElfRela = 4, kElfNobits = 8, kElfRel = 9,
                        kElfDynsym = 11;
constexpr std::uint32_t kElfLoad = 1;
constexpr std::uint32_t kElfSegmentExecute = 1, kElfSegmentWrite = 2;

struct ElfSection {
  std::string name;
  std::uint32_t type = 0;
  std::uint64_t flags = 0, address = 0, offset = 0, size = 0;
  std::uint32_t link = 0, info = 0;
  std::uint64_t entry_size = 0;
};

struct ElfSegment {
  std::uint32_t type = 0, flags = 0;
  std::uint64_t offset = 0, address = 0, file_size = 0, memory_size = 0;
};

// A symbol of .symtab or .dynsym.
struct ElfSymbol {
  std::string name;
  std::uint64_t value = 0, size = 0;
  std::uint16_t section = 0;
  std::uint8_t info = 0;
};

class ElfFile {
 public:
  // Why not when the bytes are no ELF file or a table of it lies outside
  // them. The bytes must outlive the file.
  static Expected<ElfFile> Read(std::span<const std::uint8_t> bytes);
  static bool HasMagic(std::span<const std::uint8_t> bytes);

  bool Is64() const { return is64_; }
  bool BigEndian() const { return big_; }
  unsigned PointerSize() const { return is64_ ? 8 : 4; }
  std::uint16_t Type() const { return type_; }
  std::uint16_t Machine() const { return machine_; }
  std::uint64_t Entry() const { return entry_; }
  const ByteReader& Bytes() const { return bytes_; }
  const std::vector<ElfSection>& Sections() const { return sections_; }
  const std::vector<ElfSegment>& Segments() const { return segments_; }

  // The first section of that name, nullptr when none has it.
  const ElfSection* FindSection(std::string_view name) const;
  // The bytes a section holds in the file; nullopt for NOBITS and for one
  // that lies outside the file.
  std::optional<std::span<const std::uint8_t>> SectionBytes(const ElfSection& section) const;
  // The symbols of a symbol table section (at most 1 << 20 of them).
  std::vector<ElfSymbol> Symbols(const ElfSection& table) const;

  template <class T>
  std::optional<T> Read(std::uint64_t offset) const {
    return bytes_.Read<T>(offset, big_);
  }
  std::optional<std::uint64_t> ReadWord(std::uint64_t offset) const {
    if (is64_) return Read<std::uint64_t>(offset);
    const auto value = Read<std::uint32_t>(offset);
    return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
  }

 private:
  bool ReadHeader(std::string& error);
  bool ReadSegments(std::string& error);
  bool ReadSections(std::string& error);

  ByteReader bytes_;
  bool is64_ = false, big_ = false;
  std::uint16_t type_ = 0, machine_ = 0;
  std::uint64_t entry_ = 0, segments_at_ = 0, sections_at_ = 0;
  std::uint16_t segment_entry_ = 0, segment_count_ = 0, section_entry_ = 0, section_count_ = 0, names_index_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSection> sections_;
};

}  // namespace formdig
