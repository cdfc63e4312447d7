#include "patch/resource_writer.h"

#include <algorithm>

#include "image/pe_headers.h"
#include "platform/byte_writer.h"

namespace formdig {

namespace {

constexpr std::uint32_t kHighBit = kResourceHighBit;

// Named entries first, by their UTF-16 units; then numbers, ascending.
bool EntryOrder(const ResourceId& a, const ResourceId& b) {
  if (a.named != b.named) return a.named;
  return a.named ? a.name < b.name : a.number < b.number;
}

// Only data in hand is written; a directory left with nothing under it goes too.
bool Written(const ResourceLanguage& l) { return l.data.has_value(); }
bool Written(const ResourceName& n) { return std::any_of(n.languages.begin(), n.languages.end(), [](const auto& l) { return Written(l); }); }
bool Written(const ResourceType& t) { return std::any_of(t.names.begin(), t.names.end(), [](const auto& n) { return Written(n); }); }

}  // namespace

std::string BuildResourceSection(const ResourceTree& tree, std::uint32_t rva,
                                 std::map<const ResourceLanguage*, std::uint32_t>* data_entries) {
  // Entries in the loader's order, as pointers into this tree.
  auto sorted = [](const auto& list) {
    std::vector<const std::remove_reference_t<decltype(list.front())>*> order;
    for (const auto& item : list)
      if (Written(item)) order.push_back(&item);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return EntryOrder(a->id, b->id); });
    return order;
  };
  const auto type_order = sorted(tree.types);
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
  table(tree.root, type_order, [&](std::size_t t) { return kHighBit | name_tables[t]; });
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

}  // namespace formdig
