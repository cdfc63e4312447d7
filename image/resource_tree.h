// A program's resource tree: types, their names, and each name's language
// entries with their data, as the directory's three levels hold them. The
// one model that is read from an image, looked up by name, changed, and
// written back (patch/resource_writer).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace formdig {

constexpr std::uint16_t RT_ICON = 3;
constexpr std::uint16_t RT_RCDATA = 10;
constexpr std::uint16_t RT_GROUP_ICON = 14;
constexpr std::uint16_t RT_VERSION = 16;

// A directory entry's identifier: a number, or a UTF-16 name.
struct ResourceId {
  bool named = false;
  std::uint16_t number = 0;
  std::u16string name;
  bool operator==(const ResourceId&) const = default;
  // "#101" for a number, else the name in UTF-8.
  std::string Text() const;
};

// A directory's own header fields, kept so that a tree written back
// carries them unchanged.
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
  std::uint32_t rva = 0;   // as its data entry states it (read trees)
  std::uint32_t size = 0;  // as stated; data holds them when readable
  // Where a PE image's entry was read: its data entry's offset from the
  // directory's start and the size that entry stated, so that data of the
  // same or a smaller size can be written back where it lay. Unset for
  // entries made here and for other containers.
  struct ReadPlace {
    std::uint32_t entry = 0;
    std::uint32_t size = 0;
  };
  std::optional<ReadPlace> read_at;
  // The data, where it could be read: a view into the image it was read
  // from (which must outlive the tree), or into owned.
  std::optional<std::span<const std::uint8_t>> data;
  std::shared_ptr<const std::string> owned;

  void SetData(std::string bytes);
  std::string_view Text() const {
    return data ? std::string_view(reinterpret_cast<const char*>(data->data()), data->size()) : std::string_view();
  }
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

class ResourceTree {
 public:
  DirectoryHeader root;
  std::vector<ResourceType> types;

  const ResourceType* FindType(std::uint16_t type) const;
  ResourceType* FindType(std::uint16_t type);
  // The name entry of a type, its name compared ignoring ASCII case ("#N"
  // finds the number N).
  ResourceName* FindName(std::uint16_t type, const std::string& name);
  // Replaces the data of every language entry of the name; false when the
  // type has no such name.
  bool Replace(std::uint16_t type, const std::string& name, const std::string& data);
  // A new name (upper-cased) of one language entry: the language most
  // entries of the type use.
  void Add(std::uint16_t type, const std::string& name, const std::string& data);
  // A new language entry under the type and name, each made when missing.
  ResourceLanguage& Insert(const ResourceId& type, const ResourceId& name, std::uint16_t language);
};

// Lookups by name over a tree read once: the names of a type in directory
// order (named entries first, then numbered ones as "#N"), each name's
// first language entry, the first name's too. Names whose first language
// entry has no readable data are left out. Built whole up front, so that
// any number of threads may look up at once.
class ResourceIndex {
 public:
  ResourceIndex() = default;
  explicit ResourceIndex(const ResourceTree& tree);

  const std::vector<std::string>& Names(std::uint16_t type) const;
  // "#0101" finds the number 101; names compare ignoring ASCII case; a
  // name listed twice finds its first entry.
  std::optional<std::span<const std::uint8_t>> Find(std::uint16_t type, std::string_view name) const;
  std::optional<std::span<const std::uint8_t>> First(std::uint16_t type) const;

 private:
  struct TypeIndex {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::span<const std::uint8_t>> by_name;
    std::optional<std::span<const std::uint8_t>> first;
  };
  std::unordered_map<std::uint16_t, TypeIndex> types_;
};

}  // namespace formdig
