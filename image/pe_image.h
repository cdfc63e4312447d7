// A Windows executable image (PE32 or PE32+) opened as data: headers, section
// table and resource directory are read from the file and nothing is run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/mapped_file.h"
#include "image/resource_tree.h"
#include "platform/byte_reader.h"

namespace formdig {

constexpr std::uint16_t RT_ICON = 3;
constexpr std::uint16_t RT_RCDATA = 10;
constexpr std::uint16_t RT_GROUP_ICON = 14;
constexpr std::uint16_t RT_VERSION = 16;

// Whether an executable packer compressed the image, and what came of it.
struct PackInfo {
  std::string packer;    // "UPX", "ASPack", ...; empty when none was seen
  bool unpacked = false; // the resources were recovered (UPX statically, or any packer by emulation)
  bool emulated = false; // by running the packer's own stub in an emulator
  std::string detail;    // UPX: the method; why unpacking failed; what the emulator reports
};

class PeImage;

// A packed program's stub run to the original entry point in an emulator:
// the image as it then lies in memory, laid out as a file whose sections'
// raw data stand at their RVAs; or why it could not be had.
struct EmulatedProgram {
  std::vector<std::uint8_t> image;
  std::string error;
  std::string report;  // calls answered with a failure, and the like
};
using ProgramEmulator = EmulatedProgram (*)(const PeImage& packed);

// How packed images are opened, for the whole process: set once at start,
// before images are opened. The emulator lives above this layer and
// registers itself.
struct UnpackSettings {
  bool emulation = true;      // run stubs the static unpacker does not know
  bool emulate_upx = false;   // run UPX's stub too, in place of the static unpacker (for tests)
  ProgramEmulator emulator = nullptr;
};
UnpackSettings& GlobalUnpackSettings();

class PeImage {
 public:
  struct SectionHeader {
    std::string name;  // up to 8 bytes, as stored
    std::uint32_t virtual_address;
    std::uint32_t virtual_size;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
    std::uint32_t characteristics;
  };

  // nullptr on failure with the last error set: the errno of open or mmap, or
  // ENOEXEC for a file that is no image or whose headers are damaged.
  static std::unique_ptr<PeImage> Open(const std::string& path);
  // The same for a file already mapped.
  static std::unique_ptr<PeImage> Parse(std::unique_ptr<MappedFile> file);
  // An image already unpacked, read as it stands: no packer is looked for.
  static std::unique_ptr<PeImage> ParseUnpacked(std::unique_ptr<MappedFile> file);

  bool Is64() const { return is64_; }
  // The link time stamp; for an unpacked image, the original program's.
  std::uint32_t TimeDateStamp() const { return time_date_stamp_; }
  std::uint16_t Machine() const { return machine_; }
  std::uint32_t EntryPoint() const { return entry_point_; }
  // The file header's flags; 0x2000: a library (DLL).
  std::uint16_t Characteristics() const { return characteristics_; }
  std::uint64_t ImageBase() const { return image_base_; }
  const std::vector<SectionHeader>& Sections() const { return sections_; }
  const ByteReader& FileBytes() const { return bytes_; }
  std::uint32_t ResourceDirectoryRva() const { return resource_rva_; }
  // A data directory of the optional header (1 imports, 2 resources, ...);
  // {0, 0} when the header has fewer.
  struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
  };
  DataDirectory Directory(std::uint32_t index) const {
    return index < directories_.size() ? directories_[index] : DataDirectory{};
  }
  const PackInfo& Packing() const { return packing_; }
  // The whole program an emulator unpacked (sections, code and resources),
  // nullptr otherwise.
  const PeImage* EmulatedImage() const { return packing_.emulated ? unpacked_.get() : nullptr; }

  // Lets go of the file's pages read so far (see MappedFile::ReleasePages):
  // a pass over every resource of a large image then stays small.
  void ReleasePages() const { file_->ReleasePages(); }

  // The file offset of [rva, rva + length) when the file holds those bytes.
  std::optional<std::uint64_t> RvaToOffset(std::uint32_t rva, std::uint32_t length) const;

  // Every leaf of the resource directory as stored, whether or not its data
  // is in the file; entries that cannot be read are left out, and a
  // directory of more than 65,536 entries is read no further.
  std::vector<ResourceLeaf> ResourceLeaves() const;

  // The leaves of the program's own resources: an unpacked image's, not
  // the packer's.
  std::vector<ResourceLeaf> ProgramResourceLeaves() const {
    return unpacked_ ? unpacked_->ResourceLeaves() : ResourceLeaves();
  }

  // Names of the resources of one type, in directory order (named entries
  // first, then numbered ones as "#N"), skipping those whose data cannot be
  // read from the file.
  std::vector<std::string> ResourceNames(std::uint16_t type) const;

  // The data of the first language entry of a named resource. "#N" finds the
  // numbered resource N; names compare ignoring ASCII letter case. nullopt,
  // with the last error set, when there is no such readable resource.
  std::optional<std::span<const std::uint8_t>> FindResource(std::uint16_t type,
                                                            std::string_view name) const;

  // The data of the first name's first language entry of a type.
  std::optional<std::span<const std::uint8_t>> FirstResource(std::uint16_t type) const;

 private:
  struct DirectoryEntry {
    std::uint32_t name;  // high bit: offset of a name string; else an id
    std::uint32_t data;  // high bit: offset of a subdirectory; else of a data entry
  };

  explicit PeImage(std::unique_ptr<MappedFile> file) : file_(std::move(file)), bytes_(file_->Bytes()) {}
  bool ParseHeaders();
  // Looks for a packer; recovers a UPX-packed image's resources.
  void Unpack();
  // Runs the packer's stub in the registered emulator; false when none is
  // registered or emulation is off.
  bool Emulate();
  // An image that is only a resource section at its RVA: what unpacking
  // gives, read by the same code as any image's resources.
  static std::unique_ptr<PeImage> FromResourceSection(std::string section, std::uint32_t rva, bool is64,
                                                      std::uint32_t time_stamp);
  std::optional<ResourceId> EntryId(const DirectoryEntry& entry) const;
  std::optional<std::span<const std::uint8_t>> ResourceBytes(std::uint32_t offset, std::uint32_t length) const;
  std::optional<std::vector<DirectoryEntry>> ReadDirectory(std::uint32_t offset) const;
  std::optional<std::uint32_t> TypeDirectory(std::uint16_t type) const;
  std::optional<std::string> EntryName(const DirectoryEntry& entry) const;
  std::optional<std::span<const std::uint8_t>> FirstLanguageData(const DirectoryEntry& name_entry) const;

  // One type's readable resources, read once: names in directory order and
  // an index by upper-cased name, so that looking up every form of an image
  // does not walk the directory once per form.
  struct TypeIndex {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::span<const std::uint8_t>> by_name;
  };
  const TypeIndex& Index(std::uint16_t type) const;
  mutable std::map<std::uint16_t, TypeIndex> indexes_;

  std::unique_ptr<MappedFile> file_;
  ByteReader bytes_;
  bool is64_ = false;
  std::uint16_t machine_ = 0;
  std::uint16_t characteristics_ = 0;
  std::uint32_t time_date_stamp_ = 0;
  std::uint32_t entry_point_ = 0;
  std::uint64_t image_base_ = 0;
  std::uint32_t resource_rva_ = 0;
  std::uint32_t resource_size_ = 0;
  std::vector<SectionHeader> sections_;
  std::vector<DataDirectory> directories_;
  PackInfo packing_;
  std::unique_ptr<PeImage> unpacked_;  // the recovered resources of a packed image
};

}  // namespace formdig
