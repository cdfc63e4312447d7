#include "patch/form_repack.h"

#include <algorithm>
#include <map>
#include <optional>

#include "form/float_text.h"
#include "form/form_model.h"
#include "form/form_to_text.h"
#include "form/form_value_type.h"
#include "patch/form_strings.h"
#include "platform/ansi_code_page.h"
#include "platform/byte_writer.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

// begin and end are offsets in the new stream, while bytes views the original, which must stay
// alive until the output is built; the two lengths may differ.
struct Splice {
  std::size_t begin, end;
  std::span<const std::uint8_t> bytes;
};

// A value's place for people: "Form1.ListBox1.Items.Strings[3]",
// "Form1.StatusBar1.Panels[0].Text"; unnamed objects are "Class#n".
template <class F>
void ForEachChild(const FormObject& object, const std::string& path, F f) {
  // Counts per class among the unnamed children of one parent: two of class TLabel and one TPanel
  // become TLabel#0, TLabel#1 and TPanel#0, and named children do not move the count.
  std::map<std::string, int> unnamed;
  for (const FormObject& child : object.children)
    f(child, path + "." + (child.name.empty() ? child.class_name + "#" + std::to_string(unnamed[child.class_name]++) : child.name));
}

std::string RootPath(const FormObject& root) { return root.name.empty() ? root.class_name : root.name; }

// The values of two streams packed from one text, paired by place: the
// key is where a value of a lies, the value its counterpart in b.
void PairValues(const FormValue& a, const FormValue& b, std::map<std::size_t, const FormValue*>& pairs) {
  pairs[a.begin] = &b;
  if (const auto* list = std::get_if<FormList>(&a.value)) {
    const auto* other = std::get_if<FormList>(&b.value);
    for (std::size_t i = 0; other && i < list->items.size() && i < other->items.size(); ++i)
      PairValues(list->items[i], other->items[i], pairs);
  } else if (const auto* c = std::get_if<FormCollection>(&a.value)) {
    const auto* other = std::get_if<FormCollection>(&b.value);
    for (std::size_t i = 0; other && i < c->items.size() && i < other->items.size(); ++i)
      for (std::size_t p = 0; p < c->items[i].properties.size() && p < other->items[i].properties.size(); ++p)
        PairValues(c->items[i].properties[p].value, other->items[i].properties[p].value, pairs);
  }
}

void PairValues(const FormObject& a, const FormObject& b, std::map<std::size_t, const FormValue*>& pairs) {
  for (std::size_t p = 0; p < a.properties.size() && p < b.properties.size(); ++p)
    PairValues(a.properties[p].value, b.properties[p].value, pairs);
  for (std::size_t c = 0; c < a.children.size() && c < b.children.size(); ++c) PairValues(a.children[c], b.children[c], pairs);
}

class Merger {
 public:
  Merger(std::span<const std::uint8_t> original, std::span<const std::uint8_t> new_stream, const FormTextOptions& text,
         std::span<const std::uint8_t> as_written)
      : original_(original), new_(new_stream), written_(as_written), text_(text) {}

  void PairWithWritten(const FormObject& new_root, const FormObject& written_root) {
    PairValues(new_root, written_root, written_values_);
  }

  // The original's properties by "object path/property#occurrence".
  void Index(const FormObject& object, const std::string& path) {
    // The count keeps repeated names in one object apart: a second Left of Form1 is stored as
    // Form1/Left#1. Merge has to count the same way, or its lookups would miss.
    std::map<std::string, int> seen;
    for (const FormProperty& p : object.properties)
      properties_[path + "/" + p.name + "#" + std::to_string(seen[p.name]++)] = &p.value;
    ForEachChild(object, path, [&](const FormObject& child, const std::string& child_path) { Index(child, child_path); });
  }

  void Merge(const FormObject& object, const std::string& path) {
    std::map<std::string, int> seen;
    for (const FormProperty& p : object.properties) {
      const auto found = properties_.find(path + "/" + p.name + "#" + std::to_string(seen[p.name]++));
      if (found != properties_.end()) Value(*found->second, p.value, path + "." + p.name);
      else result.packed.push_back(path + "." + p.name);
    }
    ForEachChild(object, path, [&](const FormObject& child, const std::string& child_path) { Merge(child, child_path); });
  }

  std::vector<Splice> splices;
  RepackedForm result;

 private:
  // Unchanged is what show would write unchanged: the same text with the
  // same options, whatever the stored types. Comparing texts, not parsed
  // values, keeps a float whose text holds fewer digits than its bytes.
  // A text's #N codes the era's packer turned into other bytes are
  // compared as the text wrote them: as the same text packed as written.
  bool Same(const FormValue& a, const FormValue& b) const {
    const std::string old_text = FormValueText(original_, a.begin, text_);
    if (old_text == FormValueText(new_, b.begin, text_)) return true;
    const auto written = written_values_.find(b.begin);
    return written != written_values_.end() && old_text == FormValueText(written_, written->second->begin, text_);
  }

  // The whole value where it reads the same; else, for lists and
  // collections of the same shape, item by item.
  void Value(const FormValue& old_value, const FormValue& new_value, const std::string& place) {
    // A match ends the descent, so a list kept whole adds one splice and none for its items; that
    // keeps splices from overlapping. It is tested before the types, so a value stored under
    // another type but with the same text is kept too.
    if (Same(old_value, new_value)) {
      splices.push_back({new_value.begin, new_value.end, original_.subspan(old_value.begin, old_value.end - old_value.begin)});
      ++result.kept;
      return;
    }
    // Past this point both types are equal, which the std::get calls below rely on: they throw
    // when the old value holds another alternative.
    if (old_value.type != new_value.type) {
      result.packed.push_back(place);
      return;
    }
    if (const auto* list = std::get_if<FormList>(&new_value.value)) {
      const auto& old_items = std::get<FormList>(old_value.value).items;
      // Items are paired by position. If old items A, B become X, A, B, then X is compared with A
      // and A with B, and the last has no partner and is reported as packed.
      for (std::size_t i = 0; i < list->items.size(); ++i) {
        const std::string item = place + "[" + std::to_string(i) + "]";
        if (i < old_items.size()) Value(old_items[i], list->items[i], item);
        else result.packed.push_back(item);
      }
    } else if (const auto* c = std::get_if<FormCollection>(&new_value.value)) {
      const auto& old_items = std::get<FormCollection>(old_value.value).items;
      for (std::size_t i = 0; i < c->items.size(); ++i) {
        const std::string item = place + "[" + std::to_string(i) + "]";
        std::map<std::string, const FormValue*> old_properties;
        if (i < old_items.size())
          for (const FormProperty& p : old_items[i].properties) old_properties.emplace(p.name, &p.value);
        for (const FormProperty& p : c->items[i].properties) {
          if (const auto found = old_properties.find(p.name); found != old_properties.end())
            Value(*found->second, p.value, item + "." + p.name);
          else
            result.packed.push_back(item + "." + p.name);
        }
      }
    } else {
      result.packed.push_back(place);
    }
  }

  std::span<const std::uint8_t> original_, new_, written_;
  const FormTextOptions& text_;
  std::map<std::string, const FormValue*> properties_;
  std::map<std::size_t, const FormValue*> written_values_;
};

template <class F>
void ForEachValue(const FormValue& v, const std::string& place, F& f) {
  f(v, place);
  if (const auto* list = std::get_if<FormList>(&v.value)) {
    for (std::size_t i = 0; i < list->items.size(); ++i) ForEachValue(list->items[i], place + "[" + std::to_string(i) + "]", f);
  } else if (const auto* c = std::get_if<FormCollection>(&v.value)) {
    for (std::size_t i = 0; i < c->items.size(); ++i)
      for (const FormProperty& p : c->items[i].properties)
        ForEachValue(p.value, place + "[" + std::to_string(i) + "]." + p.name, f);
  }
}

// Every value of the form with its place, items of lists and collections
// after the value that holds them.
template <class F>
void ForEachValue(const FormObject& object, const std::string& path, F& f) {
  for (const FormProperty& p : object.properties) ForEachValue(p.value, path + "." + p.name, f);
  ForEachChild(object, path, [&](const FormObject& child, const std::string& child_path) { ForEachValue(child, child_path, f); });
}

std::string Shortened(const std::string& utf8) {
  constexpr std::size_t kShown = 40;
  if (utf8.size() <= kShown) return utf8;
  // Steps back from the middle of a character. If a three-byte one starts at byte 39, byte 40 is a
  // continuation byte, so cut becomes 39 and the character is left out whole.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return utf8.substr(0, cut) + "...";
}

// Writes the type byte, a four-byte little-endian length and the text. The length counts bytes for
// vaUTF8String and UTF-16 units otherwise: é is length 2 with C3 A9, or length 1 with E9 00.
std::string WideValue(std::uint8_t type, const std::string& utf8) {
  std::string out(1, static_cast<char>(type));
  if (type == vaUTF8String) {
    AppendLe(out, utf8.size(), 4);
    return out + utf8;
  }
  const std::u16string units = Utf8ToUtf16(utf8);
  AppendLe(out, units.size(), 4);
  for (const char16_t u : units) AppendLe(out, u, 2);
  return out;
}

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
  if (!info.classes.empty()) return HasUnicodeStrings(info.release) ? PackEra::Unicode : PackEra::Ansi;
  for (const auto& form : forms) {
    try {
      if (HoldsAnsiBytes(ReadFormModel(form))) return PackEra::Ansi;
    } catch (const std::exception&) {
    }
  }
  return PackEra::Unicode;
}

RepackedForm KeepOriginalEncoding(std::span<const std::uint8_t> original, std::span<const std::uint8_t> new_stream,
                                  const FormTextOptions& text, std::span<const std::uint8_t> as_written) {
  const FormObject old_root = ReadFormModel(original);
  const FormObject new_root = ReadFormModel(new_stream);
  Merger merger(original, new_stream, text, as_written);
  std::optional<FormObject> written_root;
  if (!as_written.empty()) {
    written_root = ReadFormModel(as_written);
    merger.PairWithWritten(new_root, *written_root);
  }
  merger.Index(old_root, RootPath(old_root));
  merger.Merge(new_root, RootPath(new_root));
  std::sort(merger.splices.begin(), merger.splices.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  RepackedForm& out = merger.result;
  std::size_t at = 0;
  for (const Splice& s : merger.splices) {
    out.stream.append(reinterpret_cast<const char*>(new_stream.data()) + at, s.begin - at);
    out.stream.append(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size());
    at = s.end;
  }
  out.stream.append(reinterpret_cast<const char*>(new_stream.data()) + at, new_stream.size() - at);
  return std::move(out);
}

ReaderTypes ProgramReaderTypes(const ProgramTypeInfo& info, const std::vector<std::span<const std::uint8_t>>& forms) {
  ReaderTypes types;
  types.known.set();
  if (info.family == CompilerFamily::FreePascal || info.family == CompilerFamily::Unknown ||
      info.release == DelphiRelease::Unknown)
    return types;
  for (const auto& form : forms)
    if (IsLazarusForm(form)) return types;
  // Delphi 3's reader knows the types up to Date.
  types.known.reset();
  for (int t = vaNull; t <= vaDate; ++t) types.known.set(t);
  if (ReadsInt64Values(info.release)) types.known.set(vaInt64);
  if (ReadsWideTextValues(info.release)) types.known.set(vaWString).set(vaUTF8String);
  if (ReadsDoubleValues(info.release)) types.known.set(vaDouble);
  for (const auto& form : forms) {
    try {
      const FormObject root = ReadFormModel(form);
      auto note = [&](const FormValue& v, const std::string&) {
        if (v.type < types.known.size()) types.known.set(v.type);
      };
      ForEachValue(root, RootPath(root), note);
    } catch (const std::exception&) {
    }
  }
  bool every = true;
  for (int t = vaNull; t <= vaDouble; ++t) every = every && types.known.test(t);
  if (!every) types.reader = info.compiler;
  return types;
}

FittedForm FitToReader(std::span<const std::uint8_t> stream, const ReaderTypes& reader) {
  FittedForm fitted;
  std::map<std::size_t, std::pair<std::size_t, std::string>> replacements;
  const FormObject root = ReadFormModel(stream);
  auto fit = [&](const FormValue& v, const std::string& place) {
    if (fitted.failure != FitFailure::None || v.type >= reader.known.size() || reader.known.test(v.type)) return;
    const auto* s = std::get_if<FormString>(&v.value);
    if (s && (v.type == vaWString || v.type == vaUTF8String)) {
      const std::uint8_t other = v.type == vaWString ? vaUTF8String : vaWString;
      // A lone surrogate has no UTF-8 form.
      if (reader.known.test(other) && Utf16ToUtf8(Utf8ToUtf16(s->text)) == s->text) {
        replacements[v.begin] = {v.end, WideValue(other, s->text)};
        return;
      }
      fitted.failure = FitFailure::NoWideText;
      fitted.place = place;
      fitted.text = Shortened(s->text);
      fitted.reader = reader.reader;
      return;
    }
    if (const auto* f = std::get_if<long double>(&v.value); f && v.type == vaDouble && reader.known.test(vaExtended)) {
      std::string extended(1, static_cast<char>(vaExtended));
      std::uint8_t bytes[10];
      EncodeExtended(*f, bytes);
      extended.append(reinterpret_cast<const char*>(bytes), 10);
      replacements[v.begin] = {v.end, extended};
      return;
    }
    fitted.failure = FitFailure::UnknownType;
    fitted.place = place;
    fitted.value_type = v.type;
    fitted.reader = reader.reader;
  };
  ForEachValue(root, RootPath(root), fit);
  if (fitted.failure == FitFailure::None) fitted.stream = ReplaceValues(stream, std::move(replacements));
  return fitted;
}

}  // namespace formdig
