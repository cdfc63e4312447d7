// A program's file with a new resource tree: rebuilt in place when it fits,
// else as a new last section; the headers fixed, the checksum recomputed
// when the program had one, the overlay kept after the image, and a
// certificate (which any change breaks) dropped. Every other byte stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/pe_headers.h"
#include "image/resource_tree.h"
#include "platform/expected.h"

namespace formdig {

struct PatchOptions {
  bool new_section = false;  // place the tree in a new section even where it fits in place
};

// Where the resources went: nowhere (no datum changed: the file as it
// was), each changed datum over its old bytes (none grew, none was added:
// only their data entries' sizes change), the whole tree rebuilt in its
// section, or the tree in a new last section.
enum class Placement { Unchanged, DataInPlace, TreeInPlace, NewSection };

// Why the image could not be rebuilt.
enum class RebuildFailure {
  None,
  Headers,              // detail: why its headers do not read
  NoResourceDirectory,  // its headers leave no room for a resource directory
  SectionTable,         // detail: why its section table does not read
  NoRoomForSection,     // its headers leave no room for one more section
};

struct PatchedImage {
  std::string bytes;  // empty on failure
  RebuildFailure failure = RebuildFailure::None;
  std::string detail;
  // What the user should know of the new image.
  bool signature_dropped = false;  // its Authenticode signature, which any change breaks
  std::int64_t overlay_moved = 0;  // bytes the data appended after the image moved by
  bool in_place = false;              // any placement but a new section
  Placement placement = Placement::NewSection;
};

// The headers of a program's file (see ReadPeHeaders), with the section
// table and alignments a rebuilt image needs; why not when they are
// damaged or missing.
Expected<PeHeaderLayout> ReadPatchLayout(const std::string& file);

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

// Why not when raw data runs past the end of the file.
Expected<SectionTable> ReadSectionTable(const std::string& file, const PeHeaderLayout& l);

// A 40-byte section header.
std::string SectionHeader(const std::string& name, std::uint64_t virtual_size, std::uint64_t va, std::uint64_t raw_size,
                          std::uint64_t raw_offset, std::uint32_t flags);

// Rounds value up to a multiple of to (to = 0: value).
inline std::uint64_t AlignUp(std::uint64_t value, std::uint64_t to) { return to ? (value + to - 1) / to * to : value; }

// file is the program's bytes; tree was read from it (its entries' read
// places are the file's) and changed. new_section forces a new section
// even where the data or the tree would fit.
PatchedImage RebuildResources(const std::string& file, const ResourceTree& tree, const PatchOptions& options = {});

// The PE checksum of the file: 16-bit words summed with carries folded,
// the checksum field itself counted as 0, plus the file's length.
std::uint32_t PeChecksum(const std::string& file, std::size_t checksum_at);

}  // namespace formdig
