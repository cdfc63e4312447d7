/*
 * Builds a version record from the inside out, because a node's length field covers its children
 * and they must be complete first. BuildVersionRecord makes the strings, then their tables, then
 * the root, and NodeBytes lays out each node. Numbers are written byte by byte, low byte first,
 * whatever the host's byte order.
 */
#include "image/version_info_writer.h"

#include "platform/unicode.h"

namespace formdig {

namespace {

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Pad4(std::string& s) {
  while (s.size() % 4) s += '\0';
}
std::string Utf16z(const std::string& utf8) {
  std::string s;
  for (char16_t u : Utf8ToUtf16(utf8)) Put16(s, u);
  Put16(s, 0);
  return s;
}

// A node whose children are already padded; offsets inside are relative to
// the node, which always starts on a 4-byte boundary.
std::string NodeBytes(const std::string& key, const std::string& value, std::uint16_t value_length, bool text,
                      const std::string& children) {
  // Room for the three header fields, filled in below once the size is known.
  std::string s(6, '\0');
  s += Utf16z(key);
  Pad4(s);
  s += value;
  if (!children.empty()) {
    Pad4(s);
    s += children;
  }
  s[0] = static_cast<char>(s.size() & 0xFF);
  s[1] = static_cast<char>(s.size() >> 8);
  s[2] = static_cast<char>(value_length & 0xFF);
  s[3] = static_cast<char>(value_length >> 8);
  s[4] = text ? 1 : 0;
  return s;
}

// Padding added here lies outside the node's own length but inside its parent's, so the next
// sibling starts on a 4-byte boundary.
std::string Padded(std::string s) {
  Pad4(s);
  return s;
}

}  // namespace

std::string BuildVersionRecord(const VersionRecordSpec& layout) {
  std::string fixed;
  Put32(fixed, 0xFEEF04BD);
  Put32(fixed, 0x00010000);
  Put32(fixed, (std::uint32_t{layout.file_version[0]} << 16) | layout.file_version[1]);
  Put32(fixed, (std::uint32_t{layout.file_version[2]} << 16) | layout.file_version[3]);
  Put32(fixed, (std::uint32_t{layout.product_version[0]} << 16) | layout.product_version[1]);
  Put32(fixed, (std::uint32_t{layout.product_version[2]} << 16) | layout.product_version[3]);
  Put32(fixed, 0x3F);  // flags mask
  Put32(fixed, 0);     // flags
  Put32(fixed, layout.file_os);
  Put32(fixed, layout.file_type);
  Put32(fixed, 0);
  Put32(fixed, 0);
  Put32(fixed, 0);

  std::string tables;
  for (const auto& [name, strings] : layout.tables) {
    std::string entries;
    for (const auto& [key, value] : strings) {
      // The stated length counts UTF-16 units with the NUL: "1.0" takes 8 bytes and states 4.
      const std::string units = Utf16z(value);
      entries += Padded(NodeBytes(key, units, static_cast<std::uint16_t>(units.size() / 2), true, ""));
    }
    tables += Padded(NodeBytes(name, "", 0, true, entries));
  }
  std::string children;
  // Without tables the StringFileInfo node is left out altogether.
  if (!layout.tables.empty()) children += Padded(NodeBytes("StringFileInfo", "", 0, true, tables));
  if (layout.with_translation) {
    std::string values;
    for (std::uint32_t t : layout.translations) Put32(values, t);
    // This value is binary, so its length counts bytes: two translations state 8.
    children += Padded(NodeBytes("VarFileInfo", "", 0, true,
                                 Padded(NodeBytes("Translation", values, static_cast<std::uint16_t>(values.size()), false, ""))));
  }
  return NodeBytes("VS_VERSION_INFO", fixed, static_cast<std::uint16_t>(fixed.size()), false, children);
}

}  // namespace formdig
