// The texts a form shows its user, each with its place in the form
// ("Form1.Button1.Caption", "Form1.ListBox1.Items.Strings[3]",
// "Form1.StatusBar1.Panels[0].Text"), and a form with some of them
// replaced, every other byte as it was.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "form/form_model.h"
#include "form/text_to_form.h"

namespace formdig {

struct FormText {
  std::string path;  // object path, property, [index] of list lines and collection items
  std::string text;  // UTF-8; byte strings read in the code page given
  std::size_t begin = 0, end = 0;  // the value's bytes in the stream
};

// Every string value a user reads; names of fonts and input methods,
// database bindings, SQL and the like are left out. Raises EReadError on a
// broken stream.
std::vector<FormText> UserTexts(std::span<const std::uint8_t> stream, int code_page);
// The same of a form already read.
std::vector<FormText> UserTexts(const FormObject& root, int code_page);

// Whether a property (its last dotted part, or the whole path for list
// properties) holds text a user reads rather than a name the program uses.
bool IsUserText(const std::string& property);

// A string value as a compiler of the era stores it. Unicode: ASCII as a
// byte string, else UTF-8 or UTF-16, whichever is shorter; Ansi: the bytes
// of code_page (nullopt when the text does not fit it); Lazarus: UTF-8
// bytes.
std::optional<std::string> EncodeString(const std::string& utf8, PackEra era, int code_page);

// The stream with the values at [begin, end) replaced; the replacements
// must not overlap.
std::string ReplaceValues(std::span<const std::uint8_t> stream,
                          std::map<std::size_t, std::pair<std::size_t, std::string>> replacements);

}  // namespace formdig
