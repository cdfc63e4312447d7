#include "patch/form_strings.h"

#include <algorithm>
#include <string_view>

#include "form/form_model.h"
#include "form/form_value_type.h"
#include "platform/ascii.h"
#include "platform/ansi_code_page.h"
#include "platform/byte_writer.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

// Properties that hold names the program or the system uses, never shown
// as text: fonts, input methods, database bindings and queries, files.
constexpr std::string_view kNotText[] = {
    "Name",          "ImeName",       "DataField",      "FieldName",      "TableName",        "DatabaseName",
    "AliasName",     "SessionName",   "ConnectionString", "CommandText",  "ProviderName",     "IndexName",
    "IndexFieldNames", "MasterFields", "KeyFields",     "LookupKeyFields", "LookupResultField", "ListField",
    "KeyField",      "DriverName",    "HostName",       "UserName",       "Password",         "HelpFile",
    "HelpKeyword",   "FileName",      "InitialDir",     "DefaultExt",     "LCLVersion",       "DataSetField",
    "SQL.Strings",   "Params.Strings", "IndexDefs",     "StoredProcName", "Origin",           "LookupDataSet",
    "EditMask",      "DisplayFormat", "EditFormat",     "ImageName",      "StyleName",        "Database",
    "PasswordChar",  "CharCase",
};

std::string LastPart(const std::string& property) {
  const std::size_t dot = property.rfind('.');
  return dot == std::string::npos ? property : property.substr(dot + 1);
}

class Collector {
 public:
  Collector(int code_page) : code_page_(code_page) {}

  void Object(const FormObject& object, const std::string& path) {
    Properties(object.properties, path);
    // Children without a name are numbered per class within this parent, so that siblings get
    // different paths: two nameless TLabel children of Form1 become Form1.TLabel#0 and
    // Form1.TLabel#1. Named children do not advance the count.
    std::map<std::string, int> unnamed;
    for (const FormObject& child : object.children)
      Object(child, path + "." + (child.name.empty() ? child.class_name + "#" + std::to_string(unnamed[child.class_name]++) : child.name));
  }

  std::vector<FormText> texts;

 private:
  void Properties(const std::vector<FormProperty>& properties, const std::string& path) {
    for (const FormProperty& p : properties) Value(p.value, path + "." + p.name, p.name);
  }

  // List items pass on the name of the list's property, so a list is kept or left out as a whole.
  // Collection items are judged by the names of their own properties instead.
  void Value(const FormValue& v, const std::string& path, const std::string& property) {
    if (const auto* s = std::get_if<FormString>(&v.value)) {
      if (s->text.empty() || !IsUserText(property)) return;
      const std::string text = s->utf8 ? s->text : Utf16ToUtf8(AnsiToUtf16(code_page_, s->text));
      texts.push_back({path, text, v.begin, v.end});
    } else if (const auto* list = std::get_if<FormList>(&v.value)) {
      for (std::size_t i = 0; i < list->items.size(); ++i)
        Value(list->items[i], path + "[" + std::to_string(i) + "]", property);
    } else if (const auto* c = std::get_if<FormCollection>(&v.value)) {
      for (std::size_t i = 0; i < c->items.size(); ++i)
        for (const FormProperty& p : c->items[i].properties)
          Value(p.value, path + "[" + std::to_string(i) + "]." + p.name, p.name);
    }
  }

  int code_page_;
};

}  // namespace

bool IsUserText(const std::string& property) {
  if (SameTextAscii(LastPart(property), "Name") && property.find("Font") != std::string::npos) return false;
  for (const std::string_view name : kNotText) {
    // The whole name is compared as well as its last part because list entries such as SQL.Strings
    // are told apart by what precedes the dot; Items.Strings ends in the same part and stays user
    // text.
    if (SameTextAscii(property, name) || SameTextAscii(LastPart(property), name)) return false;
  }
  return true;
}

std::vector<FormText> UserTexts(std::span<const std::uint8_t> stream, int code_page) {
  return UserTexts(ReadFormModel(stream), code_page);
}

std::vector<FormText> UserTexts(const FormObject& root, int code_page) {
  Collector collector(code_page);
  collector.Object(root, root.name.empty() ? root.class_name : root.name);
  return collector.texts;
}

std::optional<std::string> EncodeString(const std::string& utf8, PackEra era, int code_page) {
  const auto byte_string = [](const std::string& bytes) {
    std::string out;
    // The short form has one length byte, so 255 bytes is its limit; 256 bytes need the long form
    // with its four-byte length.
    if (bytes.size() <= 255) {
      out += static_cast<char>(vaString);
      out += static_cast<char>(bytes.size());
    } else {
      out += static_cast<char>(vaLString);
      AppendLe(out, bytes.size(), 4);
    }
    return out + bytes;
  };
  if (era == PackEra::Lazarus) return byte_string(utf8);
  const std::u16string units = Utf8ToUtf16(utf8);
  if (era == PackEra::Ansi) {
    const auto bytes = Utf16ToAnsi(code_page, units);
    if (!bytes) return std::nullopt;
    return byte_string(*bytes);
  }
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return byte_string(utf8);
  std::string out;
  // Compares byte counts, with two bytes per UTF-16 unit: "Größe" takes 7 bytes against 10 and
  // goes out as UTF-8, while "Привет" takes 12 either way and, as a tie, goes out as UTF-16. The
  // length written is in bytes for the first and in units for the second.
  if (utf8.size() < 2 * units.size()) {
    out += static_cast<char>(vaUTF8String);
    AppendLe(out, utf8.size(), 4);
    return out + utf8;
  }
  out += static_cast<char>(vaWString);
  AppendLe(out, units.size(), 4);
  for (const char16_t u : units) AppendLe(out, u, 2);
  return out;
}

std::string ReplaceValues(std::span<const std::uint8_t> stream,
                          std::map<std::size_t, std::pair<std::size_t, std::string>> replacements) {
  std::string out;
  std::size_t at = 0;
  // The map is sorted by begin, so one pass copies the gap before a value, adds the new bytes and
  // goes on at the old end. With 10 bytes and 2 mapped to (5, "ab"), bytes 0-1, "ab" and bytes 5-9
  // give 9 bytes. An overlap would make begin - at wrap around.
  for (const auto& [begin, replacement] : replacements) {
    out.append(reinterpret_cast<const char*>(stream.data()) + at, begin - at);
    out += replacement.second;
    at = replacement.first;
  }
  out.append(reinterpret_cast<const char*>(stream.data()) + at, stream.size() - at);
  return out;
}

}  // namespace formdig
