// Module handles for images opened as data, in the manner of the Windows
// loader's data-file mode: a handle names one open image until it is freed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/pe_image.h"

namespace formdig {

using HMODULE = std::uintptr_t;

// Opens the image read-only; 0 with the last error set on failure.
HMODULE LoadLibraryAsDataFile(const std::string& path);

// An image already in memory, read the same way: tests and fuzzing hand
// images over without files.
HMODULE LoadLibraryFromBytes(std::vector<std::uint8_t> bytes);

// false with EBADF for a handle that is not open.
bool FreeLibrary(HMODULE module);

// Calls proc once per resource name of the type, in directory order, while it
// answers true. Exceptions from proc pass through.
using EnumResNameProc = bool (*)(HMODULE module, std::uint16_t type, const std::string& name,
                                 std::intptr_t user);
bool EnumResourceNames(HMODULE module, std::uint16_t type, EnumResNameProc proc, std::intptr_t user);

// The bytes and size of a named resource; nullopt with the last error set.
std::optional<std::span<const std::uint8_t>> FindResourceData(HMODULE module, std::uint16_t type,
                                                              const std::string& name);

// The image behind a handle, or nullptr.
const PeImage* ModuleImage(HMODULE module);

}  // namespace formdig
