// A Mach-O file (32 or 64-bit, either byte order; program, library or
// object), or each slice of a fat file, read as data: its segments,
// sections and symbols, every load command checked to lie inside the file.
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

constexpr std::uint32_t kMachOObject = 1, kMachOExecute = 2, kMachODylib = 6, kMachOBundle = 8;

struct MachOSegment {
  std::string name;
  std::uint64_t address = 0, memory_size = 0, offset = 0, file_size = 0;
  std::uint32_t protection = 0;  // initprot: 1 read, 2 write, 4 execute
};

struct MachOSection {
  std::string segment, name;
  std::uint64_t address = 0, size = 0;
  std::uint32_t offset = 0, flags = 0;
};

struct MachOSymbol {
  std::string name;
  std::uint8_t type = 0, section = 0;  // section: 1-based, 0 none
  std::uint64_t value = 0;
};

class MachOFile {
 public:
  static bool HasMagic(std::span<const std::uint8_t> bytes);
  // The file, or each slice of a fat file (at most 32, none itself fat);
  // why not when it is damaged. The bytes must outlive the files.
  static Expected<std::vector<MachOFile>> ReadAll(std::span<const std::uint8_t> bytes);

  bool Is64() const { return is64_; }
  bool BigEndian() const { return big_; }
  std::uint32_t FileType() const { return file_type_; }
  const ByteReader& Bytes() const { return bytes_; }
  const std::vector<MachOSegment>& Segments() const { return segments_; }
  const std::vector<MachOSection>& Sections() const { return sections_; }
  const std::vector<MachOSymbol>& Symbols() const { return symbols_; }
  const MachOSection* FindSection(std::string_view segment, std::string_view name) const;
  std::optional<std::span<const std::uint8_t>> SectionBytes(const MachOSection& section) const {
    return bytes_.Bytes(section.offset, section.size);
  }

 private:
  static Expected<MachOFile> ReadThin(std::span<const std::uint8_t> bytes);
  bool ReadCommands(std::string& error);
  template <class T>
  std::optional<T> Read(std::uint64_t at) const {
    return bytes_.Read<T>(at, big_);
  }

  ByteReader bytes_;
  bool is64_ = false, big_ = false;
  std::uint32_t file_type_ = 0;
  std::vector<MachOSegment> segments_;
  std::vector<MachOSection> sections_;
  std::vector<MachOSymbol> symbols_;
};

}  // namespace formdig
