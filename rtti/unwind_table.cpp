/*
 * Turns the exception directory of a 64-bit image into a map from a routine's virtual address to
 * its length, leaving out entries whose bounds cannot be read or do not ascend.
 */
#include "rtti/unwind_table.h"

#include <algorithm>

namespace formdig {

namespace {
constexpr std::uint32_t kRuntimeFunctionSize = 12;
constexpr std::uint32_t kMaxRuntimeFunctions = 1u << 20;
}  // namespace

std::map<std::uint64_t, std::uint32_t> RuntimeFunctionSizes(const PeImage& image) {
  std::map<std::uint64_t, std::uint32_t> sizes;
  if (!image.Is64()) return sizes;
  const auto directory = image.Directory(kExceptionDirectory);
  // The division drops a partial last entry, and the cap bounds the loop whatever size the header
  // claims.
  const std::uint32_t count = std::min(directory.size / kRuntimeFunctionSize, kMaxRuntimeFunctions);
  const auto at = image.RvaToOffset(directory.rva, count * kRuntimeFunctionSize);
  if (!directory.rva || !at) return sizes;
  const ByteReader& r = image.FileBytes();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto begin = r.Read<std::uint32_t>(*at + i * kRuntimeFunctionSize);
    const auto end = r.Read<std::uint32_t>(*at + i * kRuntimeFunctionSize + 4);
    // The table holds addresses relative to the image, so the base is added to the key but cancels
    // out of the size.
    if (begin && end && *end > *begin) sizes[image.ImageBase() + *begin] = *end - *begin;
  }
  return sizes;
}

}  // namespace formdig
