// Conversion of the text form back to a binary form stream.
#pragma once

#include <string>
#include <string_view>

namespace formdig {

// The binary stream ("TPF0" ...) for a text form. Raises EParserError naming
// the line, the column and what was expected.
std::string ObjectTextToBinary(std::string_view text);

// The same behind a 16-bit resource header named after the root's class,
// upper-cased: the layout of binary .dfm files.
std::string ObjectTextToResource(std::string_view text);

}  // namespace formdig
