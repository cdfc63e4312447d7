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

struct DebugCopy {
  std::string bytes;  // empty on failure
  std::string error;
  std::string placed;  // where the entry went: "slack of .rdata", "new section .cvinfo"
};

// file is the program's bytes. Refuses a signed program, whose signature
// any change breaks.
DebugCopy AddCodeViewEntry(const std::string& file, const CodeViewId& id, const std::string& pdb_name);

}  // namespace formdig
