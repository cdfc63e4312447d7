/*
 * Turns names that come from outside into names for the output folder, the form files and the
 * unit. UnitFileStem builds on FileNamePart and shortens the result when it is too long; the other
 * functions stand alone. All of them count and compare bytes, not characters.
 */
#include "extract/output_names.h"

#include <cstdint>
#include <cstdio>

#include "platform/program_file.h"

namespace formdig {

std::string OutputFolderName(const std::string& file_name) {
  std::string name = ExtractFileName(file_name);
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

std::string FileNamePart(const std::string& resource_name) {
  std::string part = resource_name;
  for (char& c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return part;
}

// start is true at the beginning of each dotted part, where a digit or another dot fails. "A.B1"
// passes; "1A", "A..B" and "A." do not. Bytes from 0x80 up count as letters, so UTF-8 names pass.
bool IsUnitFileName(const std::string& unit) {
  if (unit.empty() || unit.size() > 200) return false;
  bool start = true;
  for (const char ch : unit) {
    const auto c = static_cast<unsigned char>(ch);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    if (ch == '.') {
      if (start) return false;
      start = true;
      continue;
    }
    if (!letter && !(!start && c >= '0' && c <= '9')) return false;
    start = false;
  }
  return !start;
}

std::string UnitFileStem(const std::string& resource_name) {
  constexpr std::size_t kMaxFileName = 255;
  constexpr std::size_t kExtension = 4;  // ".dfm", ".pas", ".lfm"
  constexpr std::size_t kMaxStem = kMaxFileName - kExtension;
  std::string stem = "Unit" + FileNamePart(resource_name);
  if (stem.size() <= kMaxStem) return stem;
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  // Hashes the name as given, so long names that differ only in replaced bytes still feed the hash
  // different input.
  for (unsigned char c : resource_name) hash = (hash ^ c) * 1099511628211ULL;
  char suffix[18];
  std::snprintf(suffix, sizeof suffix, "_%016llx", static_cast<unsigned long long>(hash));
  // 251 - 17 leaves 234 bytes for the prefix; the suffix array's eighteenth byte is the NUL.
  std::size_t keep = kMaxStem - (sizeof suffix - 1);
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;  // inside a UTF-8 character
  stem.resize(keep);
  return stem + suffix;
}

}  // namespace formdig
