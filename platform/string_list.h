// An ordered, unsorted list of byte strings, as the component library's
// string list behaves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace formdig {

class TStringList {
 public:
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int index) const { return lines_[static_cast<std::size_t>(index)]; }
  const std::vector<std::string>& Lines() const { return lines_; }

  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Clear() { lines_.clear(); }
  void Delete(int index) { lines_.erase(lines_.begin() + index); }
  // Drops every line from index on.
  void Truncate(int count);

  // First line equal to text as a whole, ignoring ASCII letter case; -1 if none.
  int IndexOf(std::string_view text) const;

  // Every line followed by CR LF.
  std::string Text() const;

  // Replaces the lines with the text split at CR LF, lone CR or lone LF.
  // Splitting stops at the first NUL byte.
  void SetText(std::string_view text);

  // Writes Text() to the file, replacing it whole (see ReplaceFileContents).
  void SaveToFile(const std::string& path) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace formdig
