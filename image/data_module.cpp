/*
 * Keeps one process-wide table of open images and hands out handles that are the addresses of the
 * image objects, so two open images cannot share one. Loading adds an entry, freeing erases it and
 * destroys the image, and the resource calls look their handle up through ModuleImage first. The
 * mutex guards the table, not the images, so a pointer taken from it must not be used once its
 * handle is freed.
 */
#include "image/data_module.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/last_error.h"

namespace formdig {

namespace {

struct ModuleTable {
  std::mutex mutex;
  std::map<HMODULE, std::unique_ptr<PeImage>> images;
};

ModuleTable& Table() {
  static ModuleTable table;
  return table;
}

HMODULE Register(std::unique_ptr<PeImage> image) {
  if (!image) return 0;
  // Taken before the move into the table, which leaves image null.
  const auto handle = reinterpret_cast<HMODULE>(image.get());
  std::lock_guard lock(Table().mutex);
  Table().images.emplace(handle, std::move(image));
  return handle;
}

}  // namespace

HMODULE LoadLibraryAsDataFile(const std::string& path) { return Register(PeImage::Open(path)); }

HMODULE LoadLibraryFromBytes(std::vector<std::uint8_t> bytes) {
  return Register(PeImage::Parse(MappedFile::FromBytes(std::move(bytes))));
}

bool FreeLibrary(HMODULE module) {
  std::lock_guard lock(Table().mutex);
  if (Table().images.erase(module) == 0) {
    SetLastError(EBADF);
    return false;
  }
  return true;
}

const PeImage* ModuleImage(HMODULE module) {
  std::lock_guard lock(Table().mutex);
  const auto found = Table().images.find(module);
  if (found == Table().images.end()) {
    SetLastError(EBADF);
    return nullptr;
  }
  return found->second.get();
}

bool EnumResourceNames(HMODULE module, std::uint16_t type, EnumResNameProc proc, std::intptr_t user) {
  // ModuleImage has released the mutex on return, so proc can call back with this handle without a
  // deadlock. It must not free the module, because the loop goes on using image.
  const PeImage* image = ModuleImage(module);
  if (!image) return false;
  const auto names = image->ResourceNames(type);
  if (names.empty()) {
    SetLastError(ENOENT);
    return false;
  }
  // A callback that reads each resource would otherwise keep every page it
  // touched of a large image; they are let go now and then (and read again
  // if needed).
  std::size_t count = 0;
  for (const std::string& name : names) {
    if (++count % 256 == 0) image->ReleasePages();
    if (!proc(module, type, name, user)) break;
  }
  return true;
}

std::optional<std::span<const std::uint8_t>> FindResourceData(HMODULE module, std::uint16_t type,
                                                              const std::string& name) {
  const PeImage* image = ModuleImage(module);
  if (!image) return std::nullopt;
  return image->FindResource(type, name);
}

}  // namespace formdig
