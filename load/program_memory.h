// A program's sections as the Windows loader lays them out, addressed by
// virtual address against the preferred ImageBase, read from the file's
// bytes (or from what an unpacker recovered). Nothing is relocated or
// run. Reads go through one bounds-checked path; bytes of a section past its
// raw data read as zeros, as the loader fills them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/non_windows_program.h"
#include "image/pe_image.h"
#include "unpack/upx_unpacker.h"

namespace formdig {

class ProgramMemory {
 public:
  struct Region {
    std::string name;
    std::uint32_t rva = 0;
    std::uint32_t virtual_size = 0;
    std::span<const std::uint8_t> data;  // the raw bytes, at most virtual_size of them
    bool executable = false;
  };

  // The sections of an image as its file holds them, with its imports.
  static ProgramMemory OfFile(const PeImage& image);
  // The sections of an image an emulator dumped: raw data at the RVAs, and
  // the stub's import table, not the program's, in its headers.
  static ProgramMemory OfDump(const PeImage& dump);
  // The original program's sections from UPX's block (which must outlive
  // this memory); UPX rebuilds the import table at run time, so there is
  // none in its own form.
  static ProgramMemory OfUpx(const UpxImage& upx, bool is64);
  // The segments of an ELF or Mach-O program, their addresses counted from
  // base (their lowest); no imports are read.
  static ProgramMemory OfSegments(const std::vector<ProgramSegment>& segments, std::uint64_t base, bool is64);
  // No memory, and why: a packer's compressed code.
  static ProgramMemory Unreadable(std::string why, bool is64);

  const std::string& error() const { return error_; }
  bool Is64() const { return is64_; }
  unsigned PointerSize() const { return is64_ ? 8 : 4; }
  std::uint64_t ImageBase() const { return image_base_; }
  const std::vector<Region>& Regions() const { return regions_; }
  // "UPX (NRV2D)" when the sections came from an unpacked block.
  const std::string& UnpackedFrom() const { return unpacked_from_; }

  bool Contains(std::uint64_t va) const { return Find(va) != nullptr; }
  bool IsCode(std::uint64_t va) const {
    const Region* r = Find(va);
    return r && r->executable;
  }
  // The region holding va, nullptr when none does.
  const Region* Find(std::uint64_t va) const;

  template <class T>
  std::optional<T> Read(std::uint64_t va) const;
  std::optional<std::uint64_t> Pointer(std::uint64_t va) const {
    if (is64_) return Read<std::uint64_t>(va);
    const auto value = Read<std::uint32_t>(va);
    return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
  }
  // A length byte and that many bytes; nullopt when they leave the region.
  std::optional<std::string_view> ShortString(std::uint64_t va) const;

  // The import a pointer-sized cell (an import address table slot) is
  // bound to: "vcl60.bpl!@Stdctrls@TButton@"; nullptr for other cells.
  const std::string* ImportAt(std::uint64_t va) const;
  const std::vector<std::string>& ImportedModules() const { return imported_modules_; }
  // Whether the import table could be read; an unpacked image's is gone.
  bool HasImports() const { return has_imports_; }

 private:
  // The raw bytes of [va, va + length) when one region's raw data holds
  // them all.
  std::optional<std::span<const std::uint8_t>> RawBytes(std::uint64_t va, std::uint64_t length) const;
  void AddRegion(std::string name, std::uint32_t rva, std::uint32_t virtual_size,
                 std::span<const std::uint8_t> data, std::uint32_t characteristics);
  void ReadImports(const PeImage& image);

  bool is64_ = false;
  std::uint64_t image_base_ = 0;
  std::vector<Region> regions_;  // sorted by RVA, not overlapping
  std::string unpacked_from_;
  std::string error_;
  bool has_imports_ = false;
  std::unordered_map<std::uint64_t, std::string> imports_;
  std::vector<std::string> imported_modules_;
};

template <class T>
std::optional<T> ProgramMemory::Read(std::uint64_t va) const {
  if (const auto bytes = RawBytes(va, sizeof(T))) return ByteReader(*bytes).Read<T>(0);
  // Past the raw data but inside the section: zeros, byte by byte.
  using U = std::make_unsigned_t<T>;
  U value = 0;
  for (unsigned i = 0; i < sizeof(T); ++i) {
    const Region* r = Find(va + i);
    if (!r) return std::nullopt;
    const std::uint64_t at = va + i - image_base_ - r->rva;
    if (at < r->data.size()) value |= static_cast<U>(static_cast<U>(r->data[at]) << (8 * i));
  }
  return static_cast<T>(value);
}

}  // namespace formdig
