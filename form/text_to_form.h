// Conversion of the text form back to a binary form stream.
#pragma once

#include <string>
#include <string_view>

namespace formdig {

// Which compiler's rules the strings follow: Auto, Lazarus's for a text
// whose root has LCLVersion and the Unicode Delphis' for the others; or the
// rules of one kind of program, whatever the text.
enum class PackEra { Auto, Unicode, Ansi, Lazarus };

struct TextPackOptions {
  // The ANSI code page the text was written in: raw bytes of 128 and above
  // in quoted strings are characters of it. A text that starts with the
  // UTF-8 byte-order mark is UTF-8 instead.
  int code_page = 1252;
  // Ansi: Delphi up to 2007, which stored a string of raw bytes and #N
  // codes below 256 as those bytes, and only one with a code above 255 as
  // a wide string.
  PackEra era = PackEra::Auto;
};

// Values get the types Delphi's compiler gives them: integers the smallest
// that holds them, floats Extended (Single, Currency, Date by suffix),
// strings String or LString when ASCII, else UTF8String when that is
// shorter than WString. A form saved by the Lazarus IDE (its root has an
// LCLVersion property) is packed as Lazarus packs it: strings as String or
// LString of their UTF-8 bytes.
//
// The binary stream ("TPF0" ...) for a text form. Raises EParserError naming
// the line, the column and what was expected.
std::string ObjectTextToBinary(std::string_view text, const TextPackOptions& options = {});

// The same behind a 16-bit resource header named after the root's class,
// upper-cased: the layout of binary .dfm files.
std::string ObjectTextToResource(std::string_view text, const TextPackOptions& options = {});

}  // namespace formdig
