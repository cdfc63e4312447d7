// An image's import table read as data: the modules it names and, for each
// function, its name and the address-table slot the loader fills with the
// function's address (what the program's code and data point at).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/pe_image.h"

namespace formdig {

struct ImportedFunction {
  std::string name;           // "#N" for a function imported by its ordinal
  std::uint32_t slot_rva = 0;  // its address-table slot
};

struct ImportedModule {
  std::string name;  // as the table spells it: "KERNEL32.dll"
  std::vector<ImportedFunction> functions;
};

// Modules up to the all-zero descriptor, at most max_modules of them, with
// at most max_functions functions in all; descriptors, names and thunks
// that cannot be read from the file are left out.
std::vector<ImportedModule> ReadImportTable(const PeImage& image, std::size_t max_modules, std::size_t max_functions);

}  // namespace formdig
