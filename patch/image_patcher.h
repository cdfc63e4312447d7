// A program's file with a new resource tree: rebuilt in place when it fits,
// else as a new last section; the headers fixed, the checksum recomputed
// when the program had one, the overlay kept after the image, and a
// certificate (which any change breaks) dropped. Every other byte stays.
#pragma once

#include <cstdint>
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

// file is the program's bytes, image the same bytes read as an image.
PatchedImage RebuildResources(const std::string& file, const PeImage& image, const WritableResourceTree& tree,
                              const PatchOptions& options = {});

// The PE checksum of the file: 16-bit words summed with carries folded,
// the checksum field itself counted as 0, plus the file's length.
std::uint32_t PeChecksum(const std::string& file, std::size_t checksum_at);

}  // namespace formdig
