// The entries of a resource directory: type, name and language of each
// piece of data, as the directory's three levels give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace formdig {

// A directory entry's identifier: a number, or a UTF-16 name.
struct ResourceId {
  bool named = false;
  std::uint16_t number = 0;
  std::u16string name;
  bool operator==(const ResourceId&) const = default;
};

// One leaf of the tree: where its data lies (an RVA, as stored) and how long it is.
struct ResourceLeaf {
  ResourceId type;
  ResourceId name;
  std::uint16_t language = 0;
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  std::uint32_t code_page = 0;
};

// A leaf with its bytes in hand, for laying out a new resource section.
struct ResourceItem {
  ResourceId type;
  ResourceId name;
  std::uint16_t language = 0;
  std::uint32_t code_page = 0;
  std::string data;
};

// A resource section for the RVA given: the directory tables depth first,
// the data entries, the length-prefixed names, then the data, 8-byte
// aligned. Types, names and languages keep the order of their first item,
// named entries before numbered ones in each table, as the PE rules want.
// data_entries, when given, receives each item's data entry offset.
std::string BuildResourceSection(const std::vector<ResourceItem>& items, std::uint32_t rva,
                                 std::vector<std::uint32_t>* data_entries = nullptr);

}  // namespace formdig
