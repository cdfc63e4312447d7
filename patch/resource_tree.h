// A program's resource tree read whole, every directory's header and every
// data entry's fields kept, so that it can be changed and written back as
// the Borland linkers lay it out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/pe_image.h"
#include "image/resource_tree.h"

namespace formdig {

struct DirectoryHeader {
  std::uint32_t characteristics = 0;
  std::uint32_t time_stamp = 0;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
};

struct ResourceLanguage {
  ResourceId id;
  std::uint32_t code_page = 0;
  std::uint32_t reserved = 0;
  std::string data;
};

struct ResourceName {
  ResourceId id;
  DirectoryHeader header;
  std::vector<ResourceLanguage> languages;
};

struct ResourceType {
  ResourceId id;
  DirectoryHeader header;
  std::vector<ResourceName> names;
};

struct WritableResourceTree {
  DirectoryHeader root;
  std::vector<ResourceType> types;

  ResourceType* FindType(std::uint16_t type);
  // The name entry of a type, its name compared ignoring ASCII case.
  ResourceName* FindName(std::uint16_t type, const std::string& name);
  // Replaces the data of every language entry of the name; false when the
  // type has no such name.
  bool Replace(std::uint16_t type, const std::string& name, const std::string& data);
  // A new name (upper-cased) of one language entry: the language most
  // entries of the type use.
  void Add(std::uint16_t type, const std::string& name, const std::string& data);

  // The tree for the RVA given: directory tables breadth first, data
  // entries, name strings, then the data, each datum 4-byte aligned; in
  // each directory named entries first, ordered by their UTF-16 units, then
  // numbered ones in ascending order, as the loader's binary search needs.
  std::string Build(std::uint32_t rva) const;
};

// The image's whole tree; nullopt, with why in error, when any part of it
// (a directory, a name, a datum) cannot be read from the file.
std::optional<WritableResourceTree> ReadWritableTree(const PeImage& image, std::string& error);

}  // namespace formdig
