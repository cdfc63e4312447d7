// A program's file with a new resource tree: rebuilt in place when it fits,
// else as a new last section; the headers fixed, the checksum recomputed
// when the program had one, the overlay kept after the image, and a
// certificate (which any change breaks) dropped. Every other byte stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/pe_image.h"
#include "patch/resource_tree.h"

namespace formdig {

struct PatchOptions {
  bool new_section = false;  // place the tree in a new section even where it fits in place
};

struct PatchedImage {
  std::string bytes;                  // empty on failure
  std::string error;                  // why the image could not be rebuilt
  std::vector<std::string> warnings;  // for the user: a dropped certificate, a moved overlay
  bool in_place = false;
};

// The headers of a program's file as offsets into it, each checked to lie
// inside it: the PE signature, file header, optional header, data
// directories and section table.
struct HeaderLayout {
  std::size_t pe = 0, coff = 0, optional = 0, directories = 0, table = 0;
  std::uint32_t directory_count = 0, section_count = 0;
  std::uint32_t section_alignment = 0, file_alignment = 0;

  std::size_t Section(std::uint32_t i) const { return table + 40u * i; }
  std::size_t Directory(std::uint32_t i) const { return directories + 8u * i; }
  std::size_t SizeOfInitializedData() const { return optional + 8; }
  std::size_t SizeOfImage() const { return optional + 56; }
  std::size_t SizeOfHeaders() const { return optional + 60; }
  std::size_t CheckSum() const { return optional + 64; }
};

// nullopt with error set when the headers are damaged or a section table
// or an alignment is missing.
std::optional<HeaderLayout> ReadHeaderLayout(const std::string& file, bool is64, std::string& error);

// One entry of the section table, and where the sections end.
struct FileSection {
  std::uint32_t index = 0, va = 0, virtual_size = 0, raw_size = 0, raw_offset = 0;
  std::string name;
  std::uint32_t flags = 0;
};
struct SectionTable {
  std::vector<FileSection> sections;
  std::uint64_t raw_end = 0;    // the end of the last raw data: what follows is an overlay
  std::uint64_t first_raw = 0;  // the first raw data, which the headers must end before
  std::uint64_t image_end = 0;  // the highest address a section reaches
  std::uint32_t first_va = 0;
};

// nullopt with error set when raw data runs past the end of the file.
std::optional<SectionTable> ReadSectionTable(const std::string& file, const HeaderLayout& l, std::string& error);

// A 40-byte section header.
std::string SectionHeader(const std::string& name, std::uint64_t virtual_size, std::uint64_t va, std::uint64_t raw_size,
                          std::uint64_t raw_offset, std::uint32_t flags);

// Rounds value up to a multiple of to (to = 0: value).
inline std::uint64_t AlignUp(std::uint64_t value, std::uint64_t to) { return to ? (value + to - 1) / to * to : value; }

// file is the program's bytes, image the same bytes read as an image.
PatchedImage RebuildResources(const std::string& file, const PeImage& image, const WritableResourceTree& tree,
                              const PatchOptions& options = {});

// The PE checksum of the file: 16-bit words summed with carries folded,
// the checksum field itself counted as 0, plus the file's length.
std::uint32_t PeChecksum(const std::string& file, std::size_t checksum_at);

}  // namespace formdig
