/*
 * Lays out a list of resource items as the bytes of a resource section: a tree of types, names and
 * languages, followed by the data. The items are grouped into that tree, a first pass gives each
 * piece its offset, and a second writes the pieces into a zero-filled buffer of the final size.
 * Both passes must visit the groups in the same order, since directory offsets are matched by
 * position. Other offsets are keyed by address, so items and groups must not move once placing has
 * begun.
 */
#include <algorithm>
#include <map>

#include "image/resource_tree.h"
#include "platform/byte_writer.h"

namespace formdig {

namespace {

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
std::uint32_t Align8(std::uint64_t v) { return static_cast<std::uint32_t>((v + 7) / 8 * 8); }

// The pointers lead into the caller's list, and each address later serves as the key to that
// item's offsets.
struct NameGroup {
  ResourceId name;
  std::vector<const ResourceItem*> languages;
};
struct TypeGroup {
  ResourceId type;
  std::vector<NameGroup> names;
};

// Named entries come before numbered ones; each kind keeps its order.
template <class T, class Id>
void NamedFirst(std::vector<T>& items, Id id) {
  std::stable_partition(items.begin(), items.end(), [&](const T& item) { return id(item).named; });
}

}  // namespace

// Only the addresses of the data depend on rva; the other offsets count from the start of the
// section. If data_entries is given, the offset of each item's data entry is appended to it in the
// order of items, not of the tree. An empty list still gives a root directory of 16 bytes.
std::string BuildResourceSection(const std::vector<ResourceItem>& items, std::uint32_t rva,
                                 std::vector<std::uint32_t>* data_entries) {
  std::vector<TypeGroup> types;
  for (const ResourceItem& item : items) {
    auto type = std::find_if(types.begin(), types.end(), [&](const TypeGroup& t) { return t.type == item.type; });
    if (type == types.end()) type = types.insert(types.end(), TypeGroup{item.type, {}});
    auto name = std::find_if(type->names.begin(), type->names.end(), [&](const NameGroup& n) { return n.name == item.name; });
    if (name == type->names.end()) name = type->names.insert(type->names.end(), NameGroup{item.name, {}});
    name->languages.push_back(&item);
  }
  NamedFirst(types, [](const TypeGroup& t) -> const ResourceId& { return t.type; });
  for (TypeGroup& t : types) NamedFirst(t.names, [](const NameGroup& n) -> const ResourceId& { return n.name; });

  // Offsets: all directories, then data entries, then name strings, then data.
  std::uint32_t at = 16 + 8 * static_cast<std::uint32_t>(types.size());
  // With one type, one name and one language, all numbered, the root takes 24 bytes, the type's
  // directory stands at 24, the name's at 48, the data entry at 72 and the data at 88.
  std::vector<std::uint32_t> type_dirs, name_dirs;
  for (const TypeGroup& t : types) {
    type_dirs.push_back(at);
    at += 16 + 8 * static_cast<std::uint32_t>(t.names.size());
  }
  for (const TypeGroup& t : types)
    for (const NameGroup& n : t.names) {
      name_dirs.push_back(at);
      at += 16 + 8 * static_cast<std::uint32_t>(n.languages.size());
    }
  std::map<const ResourceItem*, std::uint32_t> entry_at, data_at;
  for (const TypeGroup& t : types)
    for (const NameGroup& n : t.names)
      for (const ResourceItem* r : n.languages) {
        entry_at[r] = at;
        at += 16;
      }
  // Keyed by the id's address within its group, so the same name under two types gets two strings.
  std::map<const ResourceId*, std::uint32_t> string_at;
  auto place_name = [&](const ResourceId& id) {
    if (!id.named) return;
    string_at[&id] = at;
    at += 2 + 2 * static_cast<std::uint32_t>(id.name.size());
  };
  for (const TypeGroup& t : types) {
    place_name(t.type);
    for (const NameGroup& n : t.names) place_name(n.name);
  }
  at = Align8(at);
  for (const ResourceItem& item : items) {
    data_at[&item] = at;
    at = Align8(std::uint64_t{at} + item.data.size());
  }

  std::string s(at, '\0');
  // Writes the counts of named and numbered ids. They describe the entries correctly only because
  // NamedFirst has put the named ones in front; the other header fields stay zero.
  auto directory = [&](std::uint32_t offset, const auto& ids) {
    std::uint16_t named = 0;
    for (const ResourceId* id : ids) named += id->named;
    PutLe(s, offset + 12, named, 2);
    PutLe(s, offset + 14, static_cast<std::uint32_t>(ids.size() - named), 2);
  };
  auto entry_id = [&](std::size_t entry, const ResourceId& id) {
    if (!id.named) return PutLe(s, entry, id.number, 4);
    const std::uint32_t so = string_at.at(&id);
    PutLe(s, so, static_cast<std::uint32_t>(id.name.size()), 2);
    for (std::size_t c = 0; c < id.name.size(); ++c) PutLe(s, so + 2 + 2 * c, id.name[c], 2);
    PutLe(s, entry, 0x80000000u | so, 4);
  };
  std::vector<const ResourceId*> type_ids;
  for (const TypeGroup& t : types) type_ids.push_back(&t.type);
  directory(0, type_ids);
  // Runs on across types without starting again, because name_dirs is one flat list filled in this
  // same nested order.
  std::size_t name_index = 0;
  for (std::size_t ti = 0; ti < types.size(); ++ti) {
    const TypeGroup& t = types[ti];
    entry_id(16 + 8 * ti, t.type);
    PutLe(s, 16 + 8 * ti + 4, 0x80000000u | type_dirs[ti], 4);
    std::vector<const ResourceId*> name_ids;
    for (const NameGroup& n : t.names) name_ids.push_back(&n.name);
    directory(type_dirs[ti], name_ids);
    for (std::size_t ni = 0; ni < t.names.size(); ++ni, ++name_index) {
      const NameGroup& n = t.names[ni];
      const std::size_t entry = type_dirs[ti] + 16 + 8 * ni;
      entry_id(entry, n.name);
      const std::uint32_t nd = name_dirs[name_index];
      PutLe(s, entry + 4, 0x80000000u | nd, 4);
      // Languages are numbers, so the count of named entries at nd + 12 stays zero.
      PutLe(s, nd + 14, static_cast<std::uint32_t>(n.languages.size()), 2);
      for (std::size_t li = 0; li < n.languages.size(); ++li) {
        const ResourceItem* r = n.languages[li];
        PutLe(s, nd + 16 + 8 * li, r->language, 4);
        PutLe(s, nd + 16 + 8 * li + 4, entry_at[r], 4);
        // This field holds an RVA, not an offset in the section: with rva 0x5000, data at 0x58 is
        // stored as 0x5058.
        PutLe(s, entry_at[r], rva + data_at[r], 4);
        PutLe(s, entry_at[r] + 4, static_cast<std::uint32_t>(r->data.size()), 4);
        PutLe(s, entry_at[r] + 8, r->code_page, 4);
      }
    }
  }
  for (const ResourceItem& item : items) {
    // As many bytes are replaced as are put in, so the buffer keeps its length and the offsets
    // already written still hold.
    s.replace(data_at[&item], item.data.size(), item.data);
    if (data_entries) data_entries->push_back(entry_at[&item]);
  }
  return s;
}

}  // namespace formdig
