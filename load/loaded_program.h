// A program loaded once for every reader: the file's bytes and headers as
// they stand, how a packer's work was undone (not at all, UPX statically,
// or any packer by running its stub in an emulator) with the note users
// see, the program's own resources, and its memory as the loader lays it
// out. The engine, the type information, project recovery, symbols and
// writing back all read the same loaded program; nothing is unpacked twice.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/pe_image.h"
#include "image/non_windows_program.h"
#include "image/resource_tree.h"
#include "load/program_memory.h"
#include "platform/expected.h"
#include "unpack/packer_signatures.h"
#include "unpack/upx_unpacker.h"

namespace formdig {

// How a packed program was opened.
struct LoadOptions {
  bool unpack = true;        // false: a packer is only named, nothing is unpacked
  bool emulation = true;     // run the stubs of packers the static unpacker does not know
  bool emulate_upx = false;  // run UPX's stub too, in place of the static unpacker (for tests)
};

enum class Unpacking { None, StaticUpx, Emulated };

// Whether an executable packer compressed the program, and what came of it.
struct PackInfo {
  Packer kind = Packer::None;
  std::string packer;    // its name: "UPX", "ASPack", ...; empty when none was seen
  bool unpacked = false; // the program was recovered (UPX statically, or any packer by emulation)
  bool emulated = false; // by running the packer's own stub in an emulator
  std::string detail;    // UPX: the method; why unpacking failed; what the emulator reports
};

class LoadedProgram {
 public:
  static Expected<std::shared_ptr<const LoadedProgram>> Open(const std::string& path, const LoadOptions& options = {});
  // An image already in memory: tests and fuzzing hand images over without files.
  static Expected<std::shared_ptr<const LoadedProgram>> FromBytes(std::vector<std::uint8_t> bytes,
                                                                   const LoadOptions& options = {});
  static std::shared_ptr<const LoadedProgram> Load(std::unique_ptr<PeImage> file, const LoadOptions& options = {});
  // A Windows program (PE), or an ELF or Mach-O one.
  static Expected<std::shared_ptr<const LoadedProgram>> Load(std::unique_ptr<MappedFile> file,
                                                             const LoadOptions& options = {});

  LoadedProgram(const LoadedProgram&) = delete;
  LoadedProgram& operator=(const LoadedProgram&) = delete;

  // The file as it stands: for a packed program, the packer's headers.
  // Windows programs only (see Pe()).
  const PeImage& File() const { return *file_; }
  // The PE image of a Windows program; nullptr for an ELF or Mach-O one.
  const PeImage* Pe() const { return file_.get(); }
  // An ELF or Mach-O program's container; nullptr for a Windows one.
  const NonWindowsProgram* NonWindows() const { return native_ ? &*native_ : nullptr; }
  ProgramContainer Container() const { return native_ ? native_->container : ProgramContainer::Pe; }
  // "pe32", "pe32+", "elf32", "elf64", "mach-o32" or "mach-o64".
  std::string Kind() const;
  // A DLL, shared object or dylib.
  bool IsLibrary() const;
  const PackInfo& Packing() const { return packing_; }
  Unpacking How() const { return how_; }
  // For the user: "packed with UPX (NRV2D), unpacked in memory", "packed
  // with ASPack; its forms are compressed and cannot be read; unpack it
  // first", ...; empty when no packer was seen.
  std::string PackingNote() const;
  // The file cut short or its resource directory damaged (Windows programs).
  // A packed program's own directory lies in what its packer wrote, so only
  // a file cut short counts there.
  ImageDamageFound Damage() const {
    if (!file_ || (!packing_.packer.empty() && file_->Damage().kind != ImageDamage::CutShort)) return {};
    return file_->Damage();
  }
  // The size of the file as it stands.
  std::uint64_t FileSize() const { return file_ ? file_->FileBytes().size() : native_file_ ? native_file_->Bytes().size() : 0; }
  // A packer was seen and its work could not be undone.
  bool PackedUnreadable() const { return !packing_.packer.empty() && !packing_.unpacked; }

  bool Is64() const { return native_ ? native_->is64 : file_->Is64(); }
  // The original program's link time stamp.
  std::uint32_t TimeDateStamp() const { return time_stamp_; }
  // The original program's entry point (RVA): an unpacked program's, not
  // its stub's, where unpacking found it.
  std::uint32_t EntryPoint() const { return entry_point_; }
  // The image an emulator dumped (sections, code and resources); nullptr
  // unless the program was unpacked so.
  const PeImage* EmulatedImage() const { return emulated_.get(); }

  // The program's own resources: an unpacked program's, not the packer's.
  const ResourceTree& Resources() const { return *resources_; }
  const std::vector<std::string>& ResourceNames(std::uint16_t type) const { return index_->Names(type); }
  std::optional<std::span<const std::uint8_t>> FindResource(std::uint16_t type, std::string_view name) const {
    return index_->Find(type, name);
  }
  std::optional<std::span<const std::uint8_t>> FirstResource(std::uint16_t type) const { return index_->First(type); }

  // The program's sections at their addresses, laid out on first use;
  // Memory().error() says why a packed program's code cannot be read.
  const ProgramMemory& Memory() const;

  // Lets go of the file's pages read so far (see MappedFile::ReleasePages).
  void ReleasePages() const {
    if (file_) file_->ReleasePages();
    if (native_file_) native_file_->ReleasePages();
  }

 private:
  LoadedProgram() = default;
  // The lowest address of an ELF or Mach-O program's segments: what its
  // memory's addresses count from.
  std::uint64_t MemoryBase() const;
  void Unpack(const LoadOptions& options);
  // Runs the packer's stub; false, with why in the packing detail, when it
  // gave no image (so UPX can still be unpacked statically).
  bool Emulate();

  std::unique_ptr<PeImage> file_;
  std::unique_ptr<MappedFile> native_file_;  // an ELF or Mach-O program's bytes
  std::optional<NonWindowsProgram> native_;
  PackInfo packing_;
  Unpacking how_ = Unpacking::None;
  std::uint32_t time_stamp_ = 0;
  std::uint32_t entry_point_ = 0;
  UpxImage upx_;                       // statically unpacked: the decompressed block
  std::unique_ptr<PeImage> emulated_;  // unpacked by emulation: the dumped image
  ResourceTree upx_tree_;
  const ResourceTree* resources_ = nullptr;
  const ResourceIndex* index_ = nullptr;
  ResourceIndex built_index_;  // over upx_tree_ or an ELF or Mach-O program's tree
  mutable std::once_flag memory_once_;
  mutable std::optional<ProgramMemory> memory_;
};

// A Windows program, or an ELF or Mach-O one, by its first bytes: what a
// walk over a folder takes as an input.
bool IsProgramFile(const std::string& path);

}  // namespace formdig
