// A program's classes and published methods written for people and for
// the tools that read programs: one line per method, JSON, a linker map's
// "Publics by Value", Ghidra's symbol list, radare2 commands and an IDC
// script.
#pragma once

#include <string>
#include <vector>

#include "rtti/type_info.h"

namespace formdig {

enum class SymbolFormat { Text, Json, Map, Ghidra, R2, Idc };

// The classes in the order they are reported: those of the forms first,
// in the order of form_resources, then the rest by VMT address. resources
// receives, per reported class, its form resource or an empty string.
std::vector<const ProgramClass*> ReportOrder(const ProgramTypeInfo& info, const std::vector<std::string>& form_resources,
                                             std::vector<std::string>* resources = nullptr);

// "0x004EB7A4": 8 hex digits for a 32-bit program, 16 for a 64-bit one.
std::string FormatAddress(std::uint64_t address, bool is64);

// What the handlers' code adds for the disassemblers' formats: string
// constants, named after their text, and the names of call sites as
// comments (idc, r2; Ghidra's symbol list takes labels only).
struct CodeAnnotations {
  std::vector<std::pair<std::uint64_t, std::string>> strings;   // the text's address, the text
  std::vector<std::pair<std::uint64_t, std::string>> comments;  // the call site, what it calls
  // Routines beside the published methods that the program names
  // (ProgramNames::NamedRoutines), made functions too.
  std::vector<std::pair<std::uint64_t, std::string>> routines = {};
};

// The report of one program; path is named in the JSON object.
std::string FormatSymbols(SymbolFormat format, const std::string& path, const ProgramTypeInfo& info,
                          const std::vector<std::string>& form_resources, const CodeAnnotations& code = {});

}  // namespace formdig
