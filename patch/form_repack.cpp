#include "patch/form_repack.h"

#include <algorithm>
#include <map>

#include "form/form_model.h"
#include "form/form_to_text.h"
#include "form/form_value_type.h"
#include "platform/ansi_code_page.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

struct Comparer {
  int code_page;

  std::string Text(const FormString& s) const {
    return s.utf8 ? s.text : Utf16ToUtf8(AnsiToUtf16(code_page, s.text));
  }

  static std::optional<long double> Number(const FormValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v.value)) return static_cast<long double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v.value)) return static_cast<long double>(*u);
    if (const auto* f = std::get_if<long double>(&v.value)) return *f;
    return std::nullopt;
  }

  bool Same(const FormValue& a, const FormValue& b) const {
    if (const auto x = Number(a), y = Number(b); x && y) return *x == *y;
    if (a.value.index() != b.value.index()) return false;
    if (const auto* s = std::get_if<FormString>(&a.value)) return Text(*s) == Text(std::get<FormString>(b.value));
    if (const auto* i = std::get_if<FormIdent>(&a.value)) return i->name == std::get<FormIdent>(b.value).name;
    if (const auto* set = std::get_if<FormSet>(&a.value)) return set->members == std::get<FormSet>(b.value).members;
    if (const auto* bin = std::get_if<FormBinary>(&a.value)) {
      const auto& other = std::get<FormBinary>(b.value).bytes;
      return std::equal(bin->bytes.begin(), bin->bytes.end(), other.begin(), other.end());
    }
    if (const auto* list = std::get_if<FormList>(&a.value)) {
      const auto& other = std::get<FormList>(b.value).items;
      if (list->items.size() != other.size()) return false;
      for (std::size_t i = 0; i < other.size(); ++i)
        if (!Same(list->items[i], other[i])) return false;
      return true;
    }
    if (const auto* c = std::get_if<FormCollection>(&a.value)) {
      const auto& other = std::get<FormCollection>(b.value).items;
      if (c->items.size() != other.size()) return false;
      for (std::size_t i = 0; i < other.size(); ++i)
        if (c->items[i].index != other[i].index || !SameProperties(c->items[i].properties, other[i].properties))
          return false;
      return true;
    }
    return std::holds_alternative<FormNull>(a.value);
  }

  bool SameProperties(const std::vector<FormProperty>& a, const std::vector<FormProperty>& b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].name != b[i].name || !Same(a[i].value, b[i].value)) return false;
    return true;
  }
};

struct Splice {
  std::size_t begin, end;
  std::span<const std::uint8_t> bytes;
};

class Merger {
 public:
  Merger(std::span<const std::uint8_t> original, int code_page) : original_(original), compare_{code_page} {}

  // The original's properties by "object path/property#occurrence".
  void Index(const FormObject& object, const std::string& path) {
    std::map<std::string, int> seen;
    for (const FormProperty& p : object.properties)
      properties_[path + "/" + p.name + "#" + std::to_string(seen[p.name]++)] = &p.value;
    Children(object, path, [&](const FormObject& child, const std::string& child_path) { Index(child, child_path); });
  }

  void Merge(const FormObject& object, const std::string& path) {
    std::map<std::string, int> seen;
    for (const FormProperty& p : object.properties) {
      const auto found = properties_.find(path + "/" + p.name + "#" + std::to_string(seen[p.name]++));
      if (found != properties_.end()) Value(*found->second, p.value);
    }
    Children(object, path, [&](const FormObject& child, const std::string& child_path) { Merge(child, child_path); });
  }

  std::vector<Splice> splices;

 private:
  template <class F>
  static void Children(const FormObject& object, const std::string& path, F f) {
    std::map<std::string, int> unnamed;
    for (const FormObject& child : object.children)
      f(child, path + "." + (child.name.empty() ? child.class_name + "#" + std::to_string(unnamed[child.class_name]++) : child.name));
  }

  // The whole value where it means the same; else, for lists and
  // collections of the same shape, item by item.
  void Value(const FormValue& old_value, const FormValue& new_value) {
    if (compare_.Same(old_value, new_value)) {
      splices.push_back({new_value.begin, new_value.end, original_.subspan(old_value.begin, old_value.end - old_value.begin)});
      return;
    }
    if (old_value.type != new_value.type) return;
    if (const auto* list = std::get_if<FormList>(&new_value.value)) {
      const auto& old_items = std::get<FormList>(old_value.value).items;
      for (std::size_t i = 0; i < list->items.size() && i < old_items.size(); ++i) Value(old_items[i], list->items[i]);
    } else if (const auto* c = std::get_if<FormCollection>(&new_value.value)) {
      const auto& old_items = std::get<FormCollection>(old_value.value).items;
      for (std::size_t i = 0; i < c->items.size() && i < old_items.size(); ++i) {
        std::map<std::string, const FormValue*> old_properties;
        for (const FormProperty& p : old_items[i].properties) old_properties.emplace(p.name, &p.value);
        for (const FormProperty& p : c->items[i].properties)
          if (const auto found = old_properties.find(p.name); found != old_properties.end()) Value(*found->second, p.value);
      }
    }
  }

  std::span<const std::uint8_t> original_;
  Comparer compare_;
  std::map<std::string, const FormValue*> properties_;
};

bool HoldsAnsiBytes(const FormValue& v) {
  if (const auto* s = std::get_if<FormString>(&v.value))
    return !s->utf8 && std::any_of(s->text.begin(), s->text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (const auto* list = std::get_if<FormList>(&v.value))
    return std::any_of(list->items.begin(), list->items.end(), HoldsAnsiBytes);
  if (const auto* c = std::get_if<FormCollection>(&v.value))
    for (const auto& item : c->items)
      for (const FormProperty& p : item.properties)
        if (HoldsAnsiBytes(p.value)) return true;
  return false;
}

bool HoldsAnsiBytes(const FormObject& o) {
  for (const FormProperty& p : o.properties)
    if (HoldsAnsiBytes(p.value)) return true;
  return std::any_of(o.children.begin(), o.children.end(), [](const FormObject& c) { return HoldsAnsiBytes(c); });
}

}  // namespace

PackEra ProgramEra(const ProgramTypeInfo& info, const std::vector<std::span<const std::uint8_t>>& forms) {
  if (info.family == CompilerFamily::FreePascal) return PackEra::Lazarus;
  for (const auto& form : forms)
    if (IsLazarusForm(form)) return PackEra::Lazarus;
  if (!info.classes.empty()) return info.era_year >= 2008 ? PackEra::Unicode : PackEra::Ansi;
  for (const auto& form : forms) {
    try {
      if (HoldsAnsiBytes(ReadFormModel(form))) return PackEra::Ansi;
    } catch (const std::exception&) {
    }
  }
  return PackEra::Unicode;
}

std::string KeepOriginalEncoding(std::span<const std::uint8_t> original, std::span<const std::uint8_t> new_stream,
                                 int code_page) {
  const FormObject old_root = ReadFormModel(original);
  const FormObject new_root = ReadFormModel(new_stream);
  Merger merger(original, code_page);
  merger.Index(old_root, old_root.name);
  merger.Merge(new_root, new_root.name);
  std::sort(merger.splices.begin(), merger.splices.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t at = 0;
  for (const Splice& s : merger.splices) {
    out.append(reinterpret_cast<const char*>(new_stream.data()) + at, s.begin - at);
    out.append(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size());
    at = s.end;
  }
  out.append(reinterpret_cast<const char*>(new_stream.data()) + at, new_stream.size() - at);
  return out;
}

}  // namespace formdig
