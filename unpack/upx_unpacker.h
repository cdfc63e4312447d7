// Unpacking a program packed by UPX (win32/pe and win64/pe), in memory,
// from the file's bytes: the pack header found and checked, the block
// decompressed once, the original headers taken from the trailer UPX
// appends to it, and every resource leaf read either from the packed
// resource section (the kept ones) or from the decompressed image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/pe_image.h"
#include "image/resource_tree.h"

namespace formdig {

// Decompressed blocks larger than this are refused: real Delphi programs
// stay far below, and it bounds the memory a crafted header can ask for.
constexpr std::uint32_t kMaxUnpackedSize = 256u << 20;

// Whether the image shows UPX's pack header, its loader or its section
// names; nothing is decompressed.
bool ShowsUpx(const PeImage& image);

// The whole original program as the decompressed block holds it: every
// section at its RVA (memory[i] is RVA rvamin + i) and the section table
// from the copy of its headers. The code range is left as UPX's call
// filter (if any) left it.
struct UpxImage {
  bool found = false;  // the image shows UPX (see ShowsUpx)
  std::string error;   // why it could not be unpacked
  std::string method;  // "NRV2B", "NRV2D", "NRV2E" or "LZMA"
  std::uint32_t rvamin = 0;
  std::uint64_t image_base = 0;
  std::uint32_t time_stamp = 0;    // of the original program
  std::uint32_t entry_point = 0;   // of the original program (RVA)
  std::uint32_t resource_rva = 0;  // of the original resource directory
  std::vector<PeImage::SectionHeader> sections;
  std::vector<std::uint8_t> memory;
};
UpxImage UnpackUpx(const PeImage& image);

// The original program's resources: the packed image's tree with each
// leaf's data found where UPX left it. Its data points into packed and
// into unpacked.memory, which must outlive it.
ResourceTree UpxResources(const PeImage& packed, const UpxImage& unpacked);

// zlib's Adler-32, as UPX checks its blocks with.
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size);

}  // namespace formdig
