// Win64's unwind table (.pdata): a RUNTIME_FUNCTION (begin, end, unwind
// data) per routine that is no leaf, which gives its exact extent.
#pragma once

#include <cstdint>
#include <map>

#include "image/pe_image.h"

namespace formdig {

// Routine start (a virtual address) to its size in bytes; empty for a
// 32-bit program or one without the table.
std::map<std::uint64_t, std::uint32_t> RuntimeFunctionSizes(const PeImage& image);

}  // namespace formdig
