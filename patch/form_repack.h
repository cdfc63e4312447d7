// Packing a form for the program it goes into: the values a text still
// means as the program's form held them keep the program's own encoding,
// type and bytes; only changed values follow the rules of the program's
// compiler.
#pragma once

#include <span>
#include <string>

#include "form/text_to_form.h"
#include "rtti/type_info.h"

namespace formdig {

// The compiler rules a program's strings follow: Lazarus for Free Pascal
// programs (or forms with LCLVersion), Unicode for Delphi 2009 and later,
// ANSI before; without type information, ANSI when its forms hold byte
// strings of non-ASCII bytes, else Unicode.
PackEra ProgramEra(const ProgramTypeInfo& info, const std::vector<std::span<const std::uint8_t>>& forms);

// new_stream with every value that equals the value at the same place of
// original (same object path, property and position in lists) replaced by
// original's bytes for it. Strings compare by their characters, byte
// strings of original read in code_page; numbers by their value, whatever
// their type. Both streams must read as forms.
std::string KeepOriginalEncoding(std::span<const std::uint8_t> original, std::span<const std::uint8_t> new_stream,
                                 int code_page);

}  // namespace formdig
