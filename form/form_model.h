// A binary form stream read into a tree of objects and their property
// values, for code that works with what a form holds rather than with its
// text: units with event handlers, picture files, rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace formdig {

struct FormValue;
struct FormProperty;

struct FormList {
  std::vector<FormValue> items;
};
struct FormCollection {
  struct Item {
    std::int64_t index = -1;  // -1: none written
    std::vector<FormProperty> properties;
  };
  std::vector<Item> items;
};
struct FormIdent {
  std::string name;
};
struct FormSet {
  std::vector<std::string> members;
};
struct FormBinary {
  std::span<const std::uint8_t> bytes;  // inside the stream the model was read from
};
struct FormNull {};
// A string: UTF-8 when it was stored wide (or by Lazarus, whose byte strings
// are UTF-8), else the bytes of the program's ANSI code page.
struct FormString {
  std::string text;
  bool utf8 = false;
};

// Booleans and nil read as identifiers.
struct FormValue {
  std::variant<FormNull, std::int64_t, std::uint64_t, long double, FormString, FormIdent, FormSet, FormBinary,
               FormList, FormCollection>
      value;
  // Where the value lies in the stream read, its type byte first: code that
  // rewrites a stream keeps or replaces exactly these bytes.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint8_t type = 0;  // the value type byte as stored
};

struct FormProperty {
  std::string name;
  FormValue value;
};

struct FormObject {
  std::string class_name;
  std::string name;
  bool inherited = false;
  bool is_inline = false;
  std::int64_t position = -1;
  std::vector<FormProperty> properties;
  std::vector<FormObject> children;

  const FormValue* Find(std::string_view property) const;  // ignoring ASCII case
};

// Reads the stream ("TPF0" ...). Raises EReadError as the text conversion
// does on a broken stream; nesting is bounded the same way.
FormObject ReadFormModel(std::span<const std::uint8_t> stream);

}  // namespace formdig
