// Builds small ELF and Mach-O files holding resources as Free Pascal links
// them (the fpc.resources table) or as Delphi's non-Windows linkers do
// (.rsrc records at __rsrc_N...E symbols), in either byte order and word
// size. Nothing in them runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formdig::testing {

struct FpcResource {
  std::uint16_t type = 10;  // RCDATA
  std::string name;         // "TFORM1"; empty: the number
  std::uint16_t number = 0;
  std::string data;
};

struct FpcTable {
  std::string bytes;
  std::vector<std::uint64_t> slots;  // the offsets of its pointer slots
};

// The table for a section at address; pointers hold address + offset.
FpcTable BuildFpcTable(const std::vector<FpcResource>& resources, std::uint64_t address, bool is64, bool big_endian);

struct ElfLayout {
  bool is64 = true;
  bool big_endian = false;
  std::uint16_t type = 2;      // 1 object, 2 program, 3 PIE or shared object
  std::uint16_t machine = 62;  // x86_64
  // The slots hold 0 and a RELATIVE relocation each gives the value (as
  // 32-bit PowerPC's linker leaves them); in an object, its own RELA section.
  bool zero_slots = false;
  bool section_headers = true;  // false: e_shoff, e_shnum, e_shstrndx zeroed
  std::vector<FpcResource> resources;
};
std::string BuildFpcElf(const ElfLayout& layout);

struct MachOLayout {
  bool is64 = true;
  bool big_endian = false;
  std::uint32_t file_type = 2;  // 1 object, 2 program
  std::vector<FpcResource> resources;
};
std::string BuildFpcMachO(const MachOLayout& layout);
// A fat file of these slices.
std::string BuildFat(const std::vector<std::string>& slices);

// A Delphi object for Android (ELF, little-endian) or iOS (Mach-O): records
// in .rsrc / __RSRC,__rsrc at symbols "__rsrc_N6RCDATA<n><name>E".
std::string BuildDelphiElfObject(const std::vector<FpcResource>& resources);
std::string BuildDelphiMachOObject(const std::vector<FpcResource>& resources);

// A little-endian x86_64 ELF program of two segments: read-only data
// holding ansistring constants, and code loading their addresses in the
// order given (movabs, or a RIP-relative lea for every second one): forms
// compiled the old Lazarus way.
std::string BuildLrsProgram(const std::vector<std::string>& constants, const std::vector<int>& order);

}  // namespace formdig::testing
