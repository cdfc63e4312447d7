/*
 * Looks up a key in a file's version record by way of the record's first translation, and uses
 * that lookup to put the running program's FileVersion into a form's caption.
 */
#include "shell/version_text.h"

#include <QWidget>
#include <cstdio>
#include <vector>

#include "shell/message_box.h"
#include "extract/unit_skeleton.h"
#include "platform/byte_reader.h"
#include "platform/program_file.h"
#include "platform/unicode.h"
#include "image/version_info.h"

namespace formdig {

std::string GetVersionInfoString(const std::string& key, const std::string& file_name) {
  if (GetFileVersionInfoSize(file_name) == 0) return {};
  std::vector<std::uint8_t> block;
  if (!GetFileVersionInfo(file_name, block)) return {};
  const auto translation = VerQueryValue(block, "\\VarFileInfo\\Translation");
  if (!translation || translation->length == 0 || translation->bytes.size() < 4) return {};
  // The size check above makes this read succeed. The low word is the language and is printed
  // first: bytes 09 04 B0 04 give "040904B0", the name of the string table.
  const std::uint32_t first = *ByteReader(translation->bytes).Read<std::uint32_t>(0);
  char table[16];
  std::snprintf(table, sizeof table, "%04X%04X", first & 0xFFFF, first >> 16);
  const auto value = VerQueryValue(block, "\\StringFileInfo\\" + std::string(table) + "\\" + key);
  if (!value || value->length == 0) return {};
  // At most the reported count of characters, stopping at a NUL.
  std::u16string units;
  const ByteReader r(value->bytes);
  for (std::uint32_t i = 0; i < value->length; ++i) {
    // Text is read as 16-bit units, other values byte by byte; a read past the end of the value
    // ends the loop like a NUL does.
    const auto unit = value->text ? r.Read<std::uint16_t>(2 * i) : std::optional<std::uint16_t>(r.Read<std::uint8_t>(i));
    if (!unit || *unit == 0) break;
    units += static_cast<char16_t>(*unit);
  }
  return TrimBlanks(Utf16ToUtf8(units));
}

void SetVersionCaption(QWidget& form) {
  const std::string version = GetVersionInfoString("FileVersion", ProgramFilePath());
  // Without a version the caption still carries " Ver." with nothing after it.
  form.setWindowTitle(ApplicationTitle() + " Ver." + QString::fromUtf8(version) + " - " + form.objectName());
}

}  // namespace formdig
