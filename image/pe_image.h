// A Windows executable image (PE32 or PE32+) opened as data: headers, section
// table and resource directory are read from the file as it stands (packed
// or not) and nothing is run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/mapped_file.h"
#include "image/pe_headers.h"
#include "image/resource_tree.h"
#include "platform/byte_reader.h"
#include "platform/expected.h"

namespace formdig {

// What keeps an image from being read whole: the file ends before its
// sections do (a download or copy cut short), or parts of the resource
// directory cannot be read. What can be read is read all the same.
enum class ImageDamage { None, CutShort, ResourceDirectory };

struct ImageDamageFound {
  ImageDamage kind = ImageDamage::None;
  std::uint64_t needed = 0;  // CutShort: the file size the sections need
  std::string detail;        // ResourceDirectory: the first part that could not be read
};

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

  // The file's errno and text when it cannot be read; ENOEXEC with "not a
  // PE image, or its headers are damaged" for one that is no image.
  static Expected<std::unique_ptr<PeImage>> Open(const std::string& path);
  // The same for a file already mapped.
  static Expected<std::unique_ptr<PeImage>> Parse(std::unique_ptr<MappedFile> file);

  bool Is64() const { return is64_; }
  // The link time stamp.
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
  // Lets go of the file's pages read so far (see MappedFile::ReleasePages):
  // a pass over every resource of a large image then stays small.
  void ReleasePages() const { file_->ReleasePages(); }

  // The file offset of [rva, rva + length) when the file holds those bytes.
  std::optional<std::uint64_t> RvaToOffset(std::uint32_t rva, std::uint32_t length) const;

  // The headers as they stand in the file.
  const PeHeaderLayout& Headers() const { return headers_; }

  // The resource tree, read once: entries that cannot be read are left
  // out, a language entry whose data is not in the file is kept without
  // data, and a directory of more than 65,536 entries is read no further.
  const ResourceTree& Resources() const { return tree_; }
  // The tree read whole or not at all, for writing it back: why not when
  // any part of it (a directory, a name, a datum) cannot be read.
  Expected<ResourceTree> ReadWholeResourceTree() const;

  // Whether the file is cut short or its resource directory damaged.
  const ImageDamageFound& Damage() const { return damage_; }

  // Lookups over Resources(): see ResourceIndex.
  const ResourceIndex& ResourceLookup() const { return index_; }
  const std::vector<std::string>& ResourceNames(std::uint16_t type) const { return index_.Names(type); }
  std::optional<std::span<const std::uint8_t>> FindResource(std::uint16_t type, std::string_view name) const {
    return index_.Find(type, name);
  }
  std::optional<std::span<const std::uint8_t>> FirstResource(std::uint16_t type) const { return index_.First(type); }

 private:
  explicit PeImage(std::unique_ptr<MappedFile> file) : file_(std::move(file)), bytes_(file_->Bytes()) {}
  bool ParseHeaders();

  std::unique_ptr<MappedFile> file_;
  ByteReader bytes_;
  PeHeaderLayout headers_;
  bool is64_ = false;
  std::uint16_t machine_ = 0;
  std::uint16_t characteristics_ = 0;
  std::uint32_t time_date_stamp_ = 0;
  std::uint32_t entry_point_ = 0;
  std::uint64_t image_base_ = 0;
  std::uint32_t resource_rva_ = 0;
  std::vector<SectionHeader> sections_;
  std::vector<DataDirectory> directories_;
  ResourceTree tree_;
  ResourceIndex index_;
  ImageDamageFound damage_;
};

// "MZ", and "PE\0\0" where the DOS header points: a PE image, if perhaps a
// damaged one.
bool HasPeSignature(std::span<const std::uint8_t> bytes);

}  // namespace formdig
