// The resource table Free Pascal links into programs for every platform but
// Windows (the section "fpc.resources" of ELF and Mach-O files): a header,
// then nodes depth first (types, names, languages), a string table and the
// data, every pointer an address inside the section in the file's byte
// order. Read into the same tree a Windows program's resources give.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "image/elf_file.h"
#include "image/resource_tree.h"
#include "platform/expected.h"

namespace formdig {

struct FpcResourceTable {
  std::span<const std::uint8_t> bytes;  // the section's
  std::uint64_t address = 0;            // what its pointers count from (0 where they hold offsets)
  bool is64 = false;
  bool big_endian = false;
  // The values of slots the file leaves 0 (a relocation's addend gives
  // them), by the slot's offset in the section.
  std::map<std::uint64_t, std::uint64_t> relocated;
  // Pointers stored encoded (Mach-O's chained fixups): the target is
  // value & mask, plus base. mask 0: stored as they are.
  std::uint64_t mask = 0;
  std::uint64_t base = 0;
};

// The tree, checked whole: each node inside the section and reached once,
// exactly three levels, names and data inside the section, as many leaves
// as the header counts; why not otherwise. Its data points into bytes.
Expected<ResourceTree> ReadFpcResources(const FpcResourceTable& table);

// The table of an ELF program, shared object or object file: its section,
// with the relocations its pointers need; in a file whose section headers
// are gone, found in the writable segments. ENOENT when it has none.
Expected<ResourceTree> ReadElfResources(const ElfFile& elf);

}  // namespace formdig
