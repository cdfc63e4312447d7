#include "patch/resource_tree.h"

#include <algorithm>
#include <map>

#include "platform/ascii.h"
#include "platform/byte_writer.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kEntryBudget = 65536;

class TreeReader {
 public:
  TreeReader(const PeImage& image, std::string& error) : image_(image), error_(error) {}

  std::optional<WritableResourceTree> Read() {
    WritableResourceTree tree;
    const auto root = Directory(0, tree.root);
    if (!root) return std::nullopt;
    for (const auto& [type_id, type_data] : *root) {
      ResourceType type{type_id, {}, {}};
      if (!(type_data & kHighBit)) return Fail("a type entry without a directory");
      const auto names = Directory(type_data & ~kHighBit, type.header);
      if (!names) return std::nullopt;
      for (const auto& [name_id, name_data] : *names) {
        ResourceName name{name_id, {}, {}};
        if (!(name_data & kHighBit)) return Fail("a name entry without a directory");
        const auto languages = Directory(name_data & ~kHighBit, name.header);
        if (!languages) return std::nullopt;
        for (const auto& [language_id, entry] : *languages) {
          if (entry & kHighBit) return Fail("a language entry with a directory");
          auto language = Data(language_id, entry);
          if (!language) return std::nullopt;
          name.languages.push_back(std::move(*language));
        }
        type.names.push_back(std::move(name));
      }
      tree.types.push_back(std::move(type));
    }
    return tree;
  }

 private:
  std::nullopt_t Fail(const std::string& what) {
    if (error_.empty()) error_ = "its resource directory is damaged: " + what;
    return std::nullopt;
  }

  std::optional<std::span<const std::uint8_t>> Bytes(std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t rva = std::uint64_t{image_.ResourceDirectoryRva()} + offset;
    if (rva > 0xFFFFFFFFu || length > 0xFFFFFFFFu) return std::nullopt;
    const auto at = image_.RvaToOffset(static_cast<std::uint32_t>(rva), static_cast<std::uint32_t>(length));
    return at ? image_.FileBytes().Bytes(*at, length) : std::nullopt;
  }

  std::optional<std::vector<std::pair<ResourceId, std::uint32_t>>> Directory(std::uint32_t offset,
                                                                             DirectoryHeader& header) {
    const auto head = Bytes(offset, 16);
    if (!head) return Fail("a directory lies outside the file");
    const ByteReader h(*head);
    header = {*h.Read<std::uint32_t>(0), *h.Read<std::uint32_t>(4), *h.Read<std::uint16_t>(8), *h.Read<std::uint16_t>(10)};
    const std::uint32_t count = std::uint32_t{*h.Read<std::uint16_t>(12)} + *h.Read<std::uint16_t>(14);
    if (count > budget_) return Fail("too many entries");
    budget_ -= count;
    const auto table = Bytes(std::uint64_t{offset} + 16, std::uint64_t{count} * 8);
    if (!table) return Fail("a directory's entries lie outside the file");
    const ByteReader t(*table);
    std::vector<std::pair<ResourceId, std::uint32_t>> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t name = *t.Read<std::uint32_t>(8 * i);
      ResourceId id;
      if (name & kHighBit) {
        const auto length = Bytes(name & ~kHighBit, 2);
        if (!length) return Fail("a name lies outside the file");
        const std::uint16_t units = *ByteReader(*length).Read<std::uint16_t>(0);
        const auto text = Bytes(std::uint64_t{name & ~kHighBit} + 2, std::uint64_t{units} * 2);
        if (!text) return Fail("a name lies outside the file");
        id.named = true;
        for (std::uint32_t u = 0; u < units; ++u) id.name += static_cast<char16_t>(*ByteReader(*text).Read<std::uint16_t>(2 * u));
      } else {
        id.number = static_cast<std::uint16_t>(name & 0xFFFF);
      }
      entries.emplace_back(std::move(id), *t.Read<std::uint32_t>(8 * i + 4));
    }
    return entries;
  }

  std::optional<ResourceLanguage> Data(const ResourceId& id, std::uint32_t offset) {
    const auto entry = Bytes(offset, 16);
    if (!entry) return Fail("a data entry lies outside the file");
    const ByteReader e(*entry);
    const std::uint32_t rva = *e.Read<std::uint32_t>(0), size = *e.Read<std::uint32_t>(4);
    const auto at = image_.RvaToOffset(rva, size);
    const auto data = at ? image_.FileBytes().Bytes(*at, size) : std::nullopt;
    if (!data) return Fail("the data of a resource lies outside the file");
    return ResourceLanguage{id, *e.Read<std::uint32_t>(8), *e.Read<std::uint32_t>(12), std::string(data->begin(), data->end())};
  }

  const PeImage& image_;
  std::string& error_;
  std::size_t budget_ = kEntryBudget;
};

// Named entries first, by their UTF-16 units; then numbers, ascending.
bool EntryOrder(const ResourceId& a, const ResourceId& b) {
  if (a.named != b.named) return a.named;
  return a.named ? a.name < b.name : a.number < b.number;
}

std::u16string UpperName(const std::string& name) { return Utf8ToUtf16(UpperAscii(name)); }

bool SameName(const ResourceId& id, const std::string& name) {
  if (!name.empty() && name[0] == '#') return !id.named && "#" + std::to_string(id.number) == name;
  return id.named && SameTextAscii(Utf16ToUtf8(id.name), name);
}

}  // namespace

ResourceType* WritableResourceTree::FindType(std::uint16_t type) {
  for (ResourceType& t : types)
    if (!t.id.named && t.id.number == type) return &t;
  return nullptr;
}

ResourceName* WritableResourceTree::FindName(std::uint16_t type, const std::string& name) {
  ResourceType* t = FindType(type);
  if (!t) return nullptr;
  for (ResourceName& n : t->names)
    if (SameName(n.id, name)) return &n;
  return nullptr;
}

bool WritableResourceTree::Replace(std::uint16_t type, const std::string& name, const std::string& data) {
  ResourceName* found = FindName(type, name);
  if (!found) return false;
  for (ResourceLanguage& language : found->languages) language.data = data;
  return true;
}

void WritableResourceTree::Add(std::uint16_t type, const std::string& name, const std::string& data) {
  ResourceType* t = FindType(type);
  if (!t) {
    types.push_back(ResourceType{ResourceId{false, type, {}}, {}, {}});
    t = &types.back();
  }
  std::map<std::uint16_t, int> languages;
  for (const ResourceName& n : t->names)
    for (const ResourceLanguage& l : n.languages) ++languages[l.id.number];
  std::uint16_t language = 0;
  int most = 0;
  for (const auto& [id, count] : languages)
    if (count > most) {
      language = id;
      most = count;
    }
  ResourceName entry;
  entry.id.named = true;
  entry.id.name = UpperName(name);
  entry.languages.push_back(ResourceLanguage{ResourceId{false, language, {}}, 0, 0, data});
  t->names.push_back(std::move(entry));
}

std::string WritableResourceTree::Build(std::uint32_t rva) const {
  // Entries in the loader's order, as pointers into this tree.
  auto sorted = [](const auto& list) {
    std::vector<const std::remove_reference_t<decltype(list.front())>*> order;
    for (const auto& item : list) order.push_back(&item);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return EntryOrder(a->id, b->id); });
    return order;
  };
  const auto type_order = sorted(types);
  std::vector<std::vector<const ResourceName*>> name_order;
  std::vector<std::vector<std::vector<const ResourceLanguage*>>> language_order;
  for (const ResourceType* t : type_order) {
    name_order.push_back(sorted(t->names));
    language_order.emplace_back();
    for (const ResourceName* n : name_order.back()) language_order.back().push_back(sorted(n->languages));
  }

  // Sizes first: tables breadth first (root, names, languages), then the
  // data entries, the name strings and the data.
  const auto table_size = [](std::size_t count) { return 16 + 8 * count; };
  std::uint32_t at = static_cast<std::uint32_t>(table_size(type_order.size()));
  std::vector<std::uint32_t> name_tables, language_tables;
  for (std::size_t t = 0; t < type_order.size(); ++t) {
    name_tables.push_back(at);
    at += static_cast<std::uint32_t>(table_size(name_order[t].size()));
  }
  for (std::size_t t = 0; t < type_order.size(); ++t)
    for (std::size_t n = 0; n < name_order[t].size(); ++n) {
      language_tables.push_back(at);
      at += static_cast<std::uint32_t>(table_size(language_order[t][n].size()));
    }
  std::vector<const ResourceLanguage*> leaves;
  for (const auto& per_type : language_order)
    for (const auto& per_name : per_type)
      for (const ResourceLanguage* l : per_name) leaves.push_back(l);
  const std::uint32_t entries_at = at;
  at += static_cast<std::uint32_t>(16 * leaves.size());

  std::string strings;
  std::map<const ResourceId*, std::uint32_t> string_at;
  const std::uint32_t strings_base = at;
  const auto add_string = [&](const ResourceId& id) {
    if (!id.named) return;
    string_at[&id] = strings_base + static_cast<std::uint32_t>(strings.size());
    AppendLe(strings, id.name.size(), 2);
    for (const char16_t u : id.name) AppendLe(strings, u, 2);
  };
  for (std::size_t t = 0; t < type_order.size(); ++t) {
    add_string(type_order[t]->id);
    for (std::size_t n = 0; n < name_order[t].size(); ++n) {
      add_string(name_order[t][n]->id);
      for (const ResourceLanguage* l : language_order[t][n]) add_string(l->id);
    }
  }
  at += static_cast<std::uint32_t>(strings.size());
  at = (at + 3) & ~3u;
  std::vector<std::uint32_t> data_at;
  for (const ResourceLanguage* l : leaves) {
    data_at.push_back(at);
    at = (at + static_cast<std::uint32_t>(l->data.size()) + 3) & ~3u;
  }

  std::string out;
  out.reserve(at);
  const auto table = [&](const DirectoryHeader& h, const auto& entries, auto target) {
    AppendLe(out, h.characteristics, 4);
    AppendLe(out, h.time_stamp, 4);
    AppendLe(out, h.major, 2);
    AppendLe(out, h.minor, 2);
    const auto named = std::count_if(entries.begin(), entries.end(), [](const auto* e) { return e->id.named; });
    AppendLe(out, static_cast<std::uint64_t>(named), 2);
    AppendLe(out, entries.size() - static_cast<std::size_t>(named), 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ResourceId& id = entries[i]->id;
      AppendLe(out, id.named ? (kHighBit | string_at.at(&id)) : id.number, 4);
      AppendLe(out, target(i), 4);
    }
  };
  table(root, type_order, [&](std::size_t t) { return kHighBit | name_tables[t]; });
  std::size_t language_table = 0, leaf = 0;
  for (std::size_t t = 0; t < type_order.size(); ++t) {
    const std::size_t first = language_table;
    table(type_order[t]->header, name_order[t], [&](std::size_t n) { return kHighBit | language_tables[first + n]; });
    language_table += name_order[t].size();
  }
  for (std::size_t t = 0; t < type_order.size(); ++t)
    for (std::size_t n = 0; n < name_order[t].size(); ++n) {
      const std::size_t first = leaf;
      table(name_order[t][n]->header, language_order[t][n],
            [&](std::size_t l) { return entries_at + 16 * static_cast<std::uint32_t>(first + l); });
      leaf += language_order[t][n].size();
    }
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    AppendLe(out, rva + data_at[i], 4);
    AppendLe(out, leaves[i]->data.size(), 4);
    AppendLe(out, leaves[i]->code_page, 4);
    AppendLe(out, leaves[i]->reserved, 4);
  }
  out += strings;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    out.resize(data_at[i], '\0');
    out += leaves[i]->data;
  }
  out.resize(at, '\0');
  return out;
}

std::optional<WritableResourceTree> ReadWritableTree(const PeImage& image, std::string& error) {
  if (image.ResourceDirectoryRva() == 0) return WritableResourceTree{};
  return TreeReader(image, error).Read();
}

}  // namespace formdig
