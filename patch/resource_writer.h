// A resource tree written as a resource section, laid out as the linkers
// lay it out: what a program written back, and the tests' images, carry.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "image/resource_tree.h"

namespace formdig {

// The tree for the RVA given: directory tables breadth first, data
// entries, name strings, then the data, each datum 4-byte aligned; in
// each directory named entries first, ordered by their UTF-16 units, then
// numbered ones in ascending order, as the loader's binary search needs.
// Entries whose data could not be read are left out. data_entries, when
// given, receives where each language entry's data entry went.
std::string BuildResourceSection(const ResourceTree& tree, std::uint32_t rva,
                                 std::map<const ResourceLanguage*, std::uint32_t>* data_entries = nullptr);

}  // namespace formdig
