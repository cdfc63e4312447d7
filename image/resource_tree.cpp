#include "image/resource_tree.h"

#include <algorithm>
#include <map>

#include "platform/ascii.h"
#include "platform/byte_reader.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

// "#101" stands for the numbered resource 101, as resource functions take it.
std::optional<std::uint16_t> NumberedName(std::string_view name) {
  // At most five digits can follow the '#', so value stays within 99999 and cannot overflow; the
  // test after the loop then turns away numbers such as 70000.
  if (name.size() < 2 || name.size() > 6 || name[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::u16string UpperName(const std::string& name) { return Utf8ToUtf16(UpperAscii(name)); }

// A text that starts with '#' matches numbered ids alone, and only in its plain decimal form:
// "#101" finds 101, but "#0101" does not. Other texts match named ids without regard to ASCII
// case.
bool SameName(const ResourceId& id, const std::string& name) {
  if (!name.empty() && name[0] == '#') return !id.named && "#" + std::to_string(id.number) == name;
  return id.named && SameTextAscii(Utf16ToUtf8(id.name), name);
}

}  // namespace

std::string ResourceId::Text() const { return named ? Utf16ToUtf8(name) : "#" + std::to_string(number); }

// The span views the string held by owned, so the two must change together. Keeping the string
// behind a shared pointer fixes its address when the entry is moved; the characters of a short
// string held directly could move with it.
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
  // Casting const away is sound here, as this overload is called on a tree that is not const.
  return const_cast<ResourceType*>(static_cast<const ResourceTree*>(this)->FindType(type));
}

ResourceName* ResourceTree::FindName(std::uint16_t type, const std::string& name) {
  ResourceType* t = FindType(type);
  if (!t) return nullptr;
  for (ResourceName& n : t->names)
    if (SameName(n.id, name)) return &n;
  return nullptr;
}

// Each language of the entry gets the same data, while its id and code page stay as they were.
bool ResourceTree::Replace(std::uint16_t type, const std::string& name, const std::string& data) {
  ResourceName* found = FindName(type, name);
  if (!found) return false;
  for (ResourceLanguage& language : found->languages) language.SetData(data);
  return true;
}

// Appends without looking for an entry of the same name; Replace is the call that overwrites one.
void ResourceTree::Add(std::uint16_t type, const std::string& name, const std::string& data) {
  ResourceType* t = FindType(type);
  if (!t) {
    types.push_back(ResourceType{ResourceId{false, type, {}}, {}, {}});
    t = &types.back();
  }
  // The new entry takes the language most used within its type. The map runs in ascending order
  // and only a greater count wins, so a tie goes to the lower id: 1031 and 1033 used twice each
  // give 1031. A type without entries gives 0.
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

// Reuses a matching type and name or appends new ones, but appends a language entry even if that
// number is already there. The reference points into a vector, so it holds only until the tree's
// vectors next grow.
ResourceLanguage& ResourceTree::Insert(const ResourceId& type, const ResourceId& name, std::uint16_t language) {
  auto t = std::find_if(types.begin(), types.end(), [&](const ResourceType& e) { return e.id == type; });
  if (t == types.end()) t = types.insert(types.end(), ResourceType{type, {}, {}});
  auto n = std::find_if(t->names.begin(), t->names.end(), [&](const ResourceName& e) { return e.id == name; });
  if (n == t->names.end()) n = t->names.insert(t->names.end(), ResourceName{name, {}, {}});
  ResourceLanguage& entry = n->languages.emplace_back();
  entry.id = ResourceId{false, language, {}};
  return entry;
}

ResourceIndex::ResourceIndex(const ResourceTree& tree) {
  for (const ResourceType& type : tree.types) {
    if (type.id.named || types_.count(type.id.number)) continue;  // the first entry of a type is the one found
    TypeIndex& index = types_[type.id.number];
    index.names.reserve(type.names.size());
    index.by_name.reserve(type.names.size());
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
  // Static, so that the reference returned for an unknown type stays valid after the call.
  static const std::vector<std::string> none;
  const auto found = types_.find(type);
  return found == types_.end() ? none : found->second.names;
}

std::optional<std::span<const std::uint8_t>> ResourceIndex::Find(std::uint16_t type, std::string_view name) const {
  const auto found = types_.find(type);
  if (found == types_.end()) return std::nullopt;
  const auto& by_name = found->second.by_name;
  // A name as it is listed first (a named entry may read "#0101" too);
  // then "#0101" names the same resource as "#101".
  auto entry = by_name.find(UpperAscii(std::string(name)));
  if (entry == by_name.end())
    if (const auto number = NumberedName(name)) entry = by_name.find("#" + std::to_string(*number));
  if (entry == by_name.end()) return std::nullopt;
  return entry->second;
}

// The result is nullopt both for an unknown type and for one whose first entry has no data.
std::optional<std::span<const std::uint8_t>> ResourceIndex::First(std::uint16_t type) const {
  const auto found = types_.find(type);
  return found == types_.end() ? std::nullopt : found->second.first;
}

}  // namespace formdig
