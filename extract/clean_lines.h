// A converted form's text cut into its lines without the line list, where
// that cut is the one the list would make.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace formdig {

// Fills lines with the text's lines up to and including the first that
// reads "end" (ignoring case), each without its CR LF, and returns the
// length of the text they span; with no such line, lines is left empty and
// the length is 0. False where the text would split differently in the
// line list: a NUL anywhere, a CR not followed by LF, an LF not behind a
// CR, or a last line without its CR LF.
bool CutCleanLines(std::string_view text, std::vector<std::string_view>& lines, std::size_t& length);

}  // namespace formdig
