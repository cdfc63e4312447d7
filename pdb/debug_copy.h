// A copy of a program whose debug directory names its PDB: a CodeView
// entry (RSDS: the PDB's GUID, age and file name) placed in slack the
// program's sections leave, else in a new last section, with the data
// directory, section sizes and checksum fixed. Every other byte stays.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "image/pe_headers.h"

namespace formdig {

struct CodeViewId {
  std::array<std::uint8_t, 16> guid{};
  std::uint32_t age = 1;
};

// The PDB the program names already, when it names one.
std::optional<CodeViewId> ExistingCodeView(const std::string& file);

// Why no copy could be made.
enum class DebugCopyFailure {
  None,
  Headers,           // detail: why the headers do not read
  NoDebugDirectory,  // its headers have no debug directory
  Signed,            // any change breaks its signature
  SectionTable,      // detail: why the section table does not read
  NoRoom,            // no slack in its data sections, and no room for a new section
};

struct DebugCopy {
  std::string bytes;  // empty on failure
  DebugCopyFailure failure = DebugCopyFailure::None;
  std::string detail;
  // Where the entry went: the slack of this section, or a new one of this name.
  std::string section;
  bool new_section = false;
};

// file is the program's bytes. Refuses a signed program, whose signature
// any change breaks.
DebugCopy AddCodeViewEntry(const std::string& file, const CodeViewId& id, const std::string& pdb_name);

}  // namespace formdig
