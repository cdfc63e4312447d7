#include "image/resource_tree.h"

#include <algorithm>
#include <map>

#include "platform/ascii.h"
#include "platform/byte_reader.h"
#include "platform/byte_writer.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;

// "#101" stands for the numbered resource 101, as resource functions take it.
std::optional<std::uint16_t> NumberedName(std::string_view name) {
  if (name.size() < 2 || name.size() > 6 || name[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Named entries first, by their UTF-16 units; then numbers, ascending.
bool EntryOrder(const ResourceId& a, const ResourceId& b) {
  if (a.named != b.named) return a.named;
  return a.named ? a.name < b.name : a.number < b.number;
}

// Only data in hand is written; a directory left with nothing under it goes too.
bool Written(const ResourceLanguage& l) { return l.data.has_value(); }
bool Written(const ResourceName& n) { return std::any_of(n.languages.begin(), n.languages.end(), [](const auto& l) { return Written(l); }); }
bool Written(const ResourceType& t) { return std::any_of(t.names.begin(), t.names.end(), [](const auto& n) { return Written(n); }); }

std::u16string UpperName(const std::string& name) { return Utf8ToUtf16(UpperAscii(name)); }

bool SameName(const ResourceId& id, const std::string& name) {
  if (!name.empty() && name[0] == '#') return !id.named && "#" + std::to_string(id.number) == name;
  return id.named && SameTextAscii(Utf16ToUtf8(id.name), name);
}

}  // namespace

std::string ResourceId::Text() const { return named ? Utf16ToUtf8(name) : "#" + std::to_string(number); }

void ResourceLanguage::SetData(std::string bytes) {
  owned = std::make_shared<const std::string>(std::move(bytes));
  data = AsBytes(*owned);
  size = static_cast<std::uint32_t>(owned->size());
}

const ResourceType* ResourceTree::FindType(std::uint16_t type) const {
  for (const ResourceType& t : types)
    if (!t.id.named && t.id.number == type) return &t;
  return nullptr;
}

ResourceType* ResourceTree::FindType(std::uint16_t type) {
  return const_cast<ResourceType*>(static_cast<const ResourceTree*>(this)->FindType(type));
}

ResourceName* ResourceTree::FindName(std::uint16_t type, const std::string& name) {
  ResourceType* t = FindType(type);
  if (!t) return nullptr;
  for (ResourceName& n : t->names)
    if (SameName(n.id, name)) return &n;
  return nullptr;
}

bool ResourceTree::Replace(std::uint16_t type, const std::string& name, const std::string& data) {
  ResourceName* found = FindName(type, name);
  if (!found) return false;
  for (ResourceLanguage& language : found->languages) language.SetData(data);
  return true;
}

void ResourceTree::Add(std::uint16_t type, const std::string& name, const std::string& data) {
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
  entry.languages.emplace_back().id = ResourceId{false, language, {}};
  entry.languages.back().SetData(data);
  t->names.push_back(std::move(entry));
}

ResourceLanguage& ResourceTree::Insert(const ResourceId& type, const ResourceId& name, std::uint16_t language) {
  auto t = std::find_if(types.begin(), types.end(), [&](const ResourceType& e) { return e.id == type; });
  if (t == types.end()) t = types.insert(types.end(), ResourceType{type, {}, {}});
  auto n = std::find_if(t->names.begin(), t->names.end(), [&](const ResourceName& e) { return e.id == name; });
  if (n == t->names.end()) n = t->names.insert(t->names.end(), ResourceName{name, {}, {}});
  ResourceLanguage& entry = n->languages.emplace_back();
  entry.id = ResourceId{false, language, {}};
  return entry;
}

std::string ResourceTree::Build(std::uint32_t rva, std::map<const ResourceLanguage*, std::uint32_t>* data_entries) const {
  // Entries in the loader's order, as pointers into this tree.
  auto sorted = [](const auto& list) {
    std::vector<const std::remove_reference_t<decltype(list.front())>*> order;
    for (const auto& item : list)
      if (Written(item)) order.push_back(&item);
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
    at = (at + static_cast<std::uint32_t>(l->data->size()) + 3) & ~3u;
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
    if (data_entries) (*data_entries)[leaves[i]] = static_cast<std::uint32_t>(out.size());
    AppendLe(out, rva + data_at[i], 4);
    AppendLe(out, leaves[i]->data->size(), 4);
    AppendLe(out, leaves[i]->code_page, 4);
    AppendLe(out, leaves[i]->reserved, 4);
  }
  out += strings;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    out.resize(data_at[i], '\0');
    out += leaves[i]->Text();
  }
  out.resize(at, '\0');
  return out;
}

ResourceIndex::ResourceIndex(const ResourceTree& tree) {
  for (const ResourceType& type : tree.types) {
    if (type.id.named || types_.count(type.id.number)) continue;  // the first entry of a type is the one found
    TypeIndex& index = types_[type.id.number];
    for (const ResourceName& name : type.names) {
      const auto* first = name.languages.empty() ? nullptr : &name.languages.front();
      if (&name == &type.names.front() && first) index.first = first->data;
      if (!first || !first->data) continue;
      std::string text = name.id.Text();
      index.by_name.emplace(UpperAscii(text), *first->data);
      index.names.push_back(std::move(text));
    }
  }
}

const std::vector<std::string>& ResourceIndex::Names(std::uint16_t type) const {
  static const std::vector<std::string> none;
  const auto found = types_.find(type);
  return found == types_.end() ? none : found->second.names;
}

std::optional<std::span<const std::uint8_t>> ResourceIndex::Find(std::uint16_t type, std::string_view name) const {
  const auto found = types_.find(type);
  if (found == types_.end()) return std::nullopt;
  std::string key = UpperAscii(std::string(name));
  // "#0101" names the same resource as "#101".
  if (const auto number = NumberedName(name)) key = "#" + std::to_string(*number);
  const auto entry = found->second.by_name.find(key);
  if (entry == found->second.by_name.end()) return std::nullopt;
  return entry->second;
}

std::optional<std::span<const std::uint8_t>> ResourceIndex::First(std::uint16_t type) const {
  const auto found = types_.find(type);
  return found == types_.end() ? std::nullopt : found->second.first;
}

}  // namespace formdig
