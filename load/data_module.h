// Module handles for programs opened as data, in the manner of the Windows
// loader's data-file mode: a handle names one loaded program until it is
// freed. Failing calls set the thread's last error, which the extraction
// engine reports as the Windows calls it stands for would.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "load/loaded_program.h"

namespace formdig {

using HMODULE = std::uintptr_t;

// Loads the program read-only; 0 with the last error set on failure.
HMODULE LoadLibraryAsDataFile(const std::string& path, const LoadOptions& options = {});
// The calling thread's last failure to load, with its kind: what the last
// error's number stands for.
const Failure& LastLoadFailure();

// An image already in memory, read the same way: tests and fuzzing hand
// images over without files.
HMODULE LoadLibraryFromBytes(std::vector<std::uint8_t> bytes, const LoadOptions& options = {});

// A handle for a program loaded already.
HMODULE ModuleOfProgram(std::shared_ptr<const LoadedProgram> program);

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

// The program behind a handle, or nullptr.
const LoadedProgram* ModuleProgram(HMODULE module);

}  // namespace formdig
