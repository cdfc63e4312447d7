/*
 * Keeps a process-wide table that maps numbered handles to shared programs, guarded by one mutex.
 * Both load functions pass their result through Register, which either files the program under a
 * new handle or records the failure for the calling thread. The resource calls turn the handle
 * back into a program first, so a handle that is not open fails there with EBADF.
 */
#include "load/data_module.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/last_error.h"

namespace formdig {

namespace {

struct ModuleTable {
  std::mutex mutex;
  HMODULE next = 0x10000;  // handles are numbered; 0 stays the failure
  std::map<HMODULE, std::shared_ptr<const LoadedProgram>> images;
};

ModuleTable& Table() {
  static ModuleTable table;
  return table;
}

// A successful load does not clear this, so it describes the latest call only after that call
// returned 0.
thread_local Failure last_load_failure;

HMODULE Register(Expected<std::shared_ptr<const LoadedProgram>> program) {
  if (!program) {
    last_load_failure = program.error();
    SetLastError(static_cast<std::uint32_t>(program.error().code));
    return 0;
  }
  return ModuleOfProgram(std::move(*program));
}

}  // namespace

// The counter only goes up, so a freed handle is not handed out again and a stale one fails its
// lookup.
HMODULE ModuleOfProgram(std::shared_ptr<const LoadedProgram> program) {
  std::lock_guard lock(Table().mutex);
  const HMODULE handle = Table().next++;
  Table().images.emplace(handle, std::move(program));
  return handle;
}

const Failure& LastLoadFailure() { return last_load_failure; }

HMODULE LoadLibraryAsDataFile(const std::string& path, const LoadOptions& options) {
  return Register(LoadedProgram::Open(path, options));
}

HMODULE LoadLibraryFromBytes(std::vector<std::uint8_t> bytes, const LoadOptions& options) {
  return Register(LoadedProgram::FromBytes(std::move(bytes), options));
}

bool FreeLibrary(HMODULE module) {
  std::lock_guard lock(Table().mutex);
  if (Table().images.erase(module) == 0) {
    SetLastError(EBADF);
    return false;
  }
  return true;
}

// The lock ends with the call and the pointer owns nothing: the caller must keep the handle open,
// or hold the program itself, while using it.
const LoadedProgram* ModuleProgram(HMODULE module) {
  std::lock_guard lock(Table().mutex);
  const auto found = Table().images.find(module);
  if (found == Table().images.end()) {
    SetLastError(EBADF);
    return nullptr;
  }
  return found->second.get();
}

bool EnumResourceNames(HMODULE module, std::uint16_t type, EnumResNameProc proc, std::intptr_t user) {
  const LoadedProgram* image = ModuleProgram(module);
  if (!image) return false;
  const auto& names = image->ResourceNames(type);
  if (names.empty()) {
    SetLastError(ENOENT);
    return false;
  }
  // A callback that reads each resource would otherwise keep every page it
  // touched of a large image; they are let go now and then (and read again
  // if needed).
  std::size_t count = 0;
  // The table's mutex is not held here, so proc may look up resources through the same handle
  // without deadlocking. A proc that stops early still counts as success.
  for (const std::string& name : names) {
    if (++count % 256 == 0) image->ReleasePages();
    if (!proc(module, type, name, user)) break;
  }
  return true;
}

std::optional<std::span<const std::uint8_t>> FindResourceData(HMODULE module, std::uint16_t type,
                                                              const std::string& name) {
  const LoadedProgram* image = ModuleProgram(module);
  if (!image) return std::nullopt;
  auto data = image->FindResource(type, name);
  if (!data) SetLastError(ENOENT);
  return data;
}

}  // namespace formdig
