// A program built for a platform other than Windows (an ELF or Mach-O
// file: Free Pascal/Lazarus for Linux, BSD, Android or macOS; Delphi for
// Android, iOS or Linux), read as data: its resources in the tree a Windows
// program's give, and its segments as they lie in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/resource_tree.h"
#include "platform/expected.h"

namespace formdig {

enum class ProgramContainer { Pe, Elf, MachO };

struct ProgramSegment {
  std::string name;
  std::uint64_t address = 0, memory_size = 0;
  std::span<const std::uint8_t> bytes;  // what the file holds of it
  bool executable = false, writable = false;
};

struct NonWindowsProgram {
  ProgramContainer container = ProgramContainer::Elf;
  std::string kind;  // "elf32", "elf64", "mach-o32", "mach-o64"
  bool is64 = false;
  bool big_endian = false;
  bool library = false;  // a shared object or dylib
  std::uint16_t machine = 0;  // ELF's e_machine (62: x86_64); 0 for Mach-O
  std::uint64_t entry = 0;
  ResourceTree resources;  // its data points into the file's bytes
  std::string resources_from;  // "fpc.resources", "Delphi .rsrc records"; empty when none
  std::vector<ProgramSegment> segments;
};

// "\x7FELF", or a Mach-O or fat magic.
bool IsNonWindowsProgram(std::span<const std::uint8_t> bytes);

// Why not when the file is damaged; a program without resources has an
// empty tree. The bytes must outlive the program.
Expected<NonWindowsProgram> ReadNonWindowsProgram(std::span<const std::uint8_t> bytes);

// "__rsrc_N6RCDATA6tform1E" (a leading '_' more in Mach-O): the type and
// the name Delphi's linker encodes in a resource's symbol.
std::optional<std::pair<std::string, std::string>> DelphiResourceSymbol(std::string_view symbol);

}  // namespace formdig
