/*
 * Turns text into lines and back. SetText accepts mixed line ends and Text writes CR LF after each
 * line, so a round trip normalises the breaks.
 */
#include "platform/string_list.h"

#include "platform/ascii.h"
#include "platform/file_output.h"

namespace formdig {

void TStringList::Truncate(int count) {
  if (count < Count()) lines_.resize(static_cast<std::size_t>(count));
}

int TStringList::IndexOf(std::string_view text) const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (SameTextAscii(lines_[i], text)) return static_cast<int>(i);
  return -1;
}

std::string TStringList::Text() const {
  std::size_t total = 0;
  for (const auto& line : lines_) total += line.size() + 2;
  std::string text;
  text.reserve(total);
  for (const auto& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  lines_.clear();
  const std::size_t nul = text.find('\0');
  // A view can hold NUL bytes, so the text is cut here explicitly.
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::size_t start = 0;
  const std::size_t size = text.size();
  while (start < size) {
    std::size_t end = start;
    while (end < size && text[end] != '\r' && text[end] != '\n') ++end;
    lines_.emplace_back(text.substr(start, end - start));
    // A break at the very end adds no empty line: "a\r\n" gives one line, "a\n\nb" gives three.
    if (end == size) break;
    start = end + 1;
    // Skips the LF of a CR LF pair, which would otherwise count as a second break.
    if (text[end] == '\r' && start < size && text[start] == '\n') ++start;
  }
}

void TStringList::SaveToFile(const std::string& path) const { ReplaceFileContents(path, Text()); }

}  // namespace formdig
