// A program database (PDB) of what a program's own type information names:
// one module per unit, a function per published and extended-information
// method with its size, Self and the register parameters at its entry,
// globals and publics for every method and VMT, a class type per VMT with
// its base class, instance size, published fields and methods. Debuggers
// (lldb, WinDbg, x64dbg, winedbg) and llvm-symbolizer load it through the
// program's CodeView debug directory entry.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/pe_headers.h"
#include "rtti/type_info.h"

namespace formdig {

struct PdbSection {
  std::array<std::uint8_t, 40> header{};  // as the image holds it
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t characteristics = 0;
};

struct PdbRequest {
  const ProgramTypeInfo* info = nullptr;
  std::vector<PdbSection> sections;  // of the image the PDB describes (the debug copy's)
  std::uint64_t image_base = 0;
  std::uint16_t machine = kMachineI386;  // the image's: i386 or AMD64
  std::uint32_t time_stamp = 0;
  std::array<std::uint8_t, 16> guid{};
  std::uint32_t age = 1;
  // How class and method join in names: "::" as Windows debuggers parse
  // them (winedbg), "." as lldb and Delphi write them.
  std::string separator = "::";
  // Exact code sizes by address (Win64's unwind table); other methods run
  // up to the next known routine.
  std::map<std::uint64_t, std::uint32_t> exact_sizes;
};

struct PdbReport {
  std::string error;  // nothing was written
  std::size_t modules = 0, functions = 0, publics = 0, types = 0;
};

// Writes the PDB to path, whole or not at all.
PdbReport WritePdb(const PdbRequest& request, const std::string& path);

// The code sizes of the methods of info: exact where exact_sizes has the
// method's address; else up to the next known routine or VMT, within the
// section and at most 16 KiB.
std::map<std::uint64_t, std::uint32_t> MethodSizes(const ProgramTypeInfo& info, const std::vector<PdbSection>& sections,
                                                   std::uint64_t image_base,
                                                   const std::map<std::uint64_t, std::uint32_t>& exact_sizes);

}  // namespace formdig
