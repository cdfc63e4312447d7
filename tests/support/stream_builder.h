// Pieces of binary form streams for tests: each function returns the bytes
// of one value, property or object, so a test states its stream inline.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "form/float_text.h"
#include "form/form_value_type.h"

namespace formdig::testing {

// Emits the lowest byte first and drops whatever lies above the requested width: Le(0x1234, 2)
// gives 34 12. The width may be at most 8, since a longer shift of a 64-bit value is undefined.
inline std::string Le(std::uint64_t value, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((value >> (8 * i)) & 0xFF);
  return s;
}
inline std::string Type(ValueType t) { return std::string(1, static_cast<char>(t)); }
// The length is a single byte, so the text must not exceed 255 bytes.
inline std::string Short(std::string_view s) { return static_cast<char>(s.size()) + std::string(s); }
inline std::string Cat(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

// Negative values come out in two's complement: -2 is stored as FE.
inline std::string VInt8(int v) { return Type(vaInt8) + Le(static_cast<std::uint8_t>(v), 1); }
inline std::string VInt16(int v) { return Type(vaInt16) + Le(static_cast<std::uint16_t>(v), 2); }
inline std::string VInt32(std::int32_t v) { return Type(vaInt32) + Le(static_cast<std::uint32_t>(v), 4); }
inline std::string VInt64(std::int64_t v) { return Type(vaInt64) + Le(static_cast<std::uint64_t>(v), 8); }
inline std::string VString(std::string_view s) { return Type(vaString) + Short(s); }
inline std::string VLString(std::string_view s) { return Type(vaLString) + Le(s.size(), 4) + std::string(s); }
// The count is in UTF-16 code units, not bytes: two letters give a count of 2 and four bytes of
// text, and a surrogate pair counts as two.
inline std::string VWString(std::u16string_view s) {
  std::string out = Type(vaWString) + Le(s.size(), 4);
  for (char16_t c : s) out += Le(c, 2);
  return out;
}
inline std::string VUtf8(std::string_view s) { return Type(vaUTF8String) + Le(s.size(), 4) + std::string(s); }
inline std::string VIdent(std::string_view s) { return Type(vaIdent) + Short(s); }
inline std::string VBinary(std::string_view bytes) { return Type(vaBinary) + Le(bytes.size(), 4) + std::string(bytes); }
// The closing zero has the form of an empty name, so an empty member would end the set early.
inline std::string VSet(std::initializer_list<std::string_view> members) {
  std::string s = Type(vaSet);
  for (auto m : members) s += Short(m);
  return s + '\0';
}
inline std::string VList(std::initializer_list<std::string> values) { return Type(vaList) + Cat(values) + '\0'; }
// One collection item: an optional index value, then its properties as a list.
inline std::string Item(std::string properties, std::string index = "") {
  // The index is a whole value with its own type byte, such as VInt8(3), and precedes the list's
  // type byte.
  return index + Type(vaList) + properties + '\0';
}
inline std::string VCollection(std::initializer_list<std::string> items) {
  return Type(vaCollection) + Cat(items) + '\0';
}
inline std::string VExtended(long double v) {
  std::uint8_t b[10];
  // Encoded explicitly into ten bytes because the size and format of long double differ between
  // platforms.
  EncodeExtended(v, b);
  return Type(vaExtended) + std::string(reinterpret_cast<char*>(b), 10);
}
inline std::string VDouble(double v, ValueType t = vaDouble) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return Type(t) + Le(bits, 8);
}
inline std::string VSingle(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return Type(vaSingle) + Le(bits, 4);
}
// Takes the integer already scaled by 10000, as Currency keeps it: 1.5 is passed as 15000.
inline std::string VCurrency(std::int64_t stored) { return Type(vaCurrency) + Le(static_cast<std::uint64_t>(stored), 8); }

inline std::string Prop(std::string_view name, std::string value) { return Short(name) + value; }

// An object: optional prefix, class, name, properties, children.
inline std::string Obj(std::string_view class_name, std::string_view name, std::string properties = "",
                       std::string children = "", std::string prefix = "") {
  // The first zero ends the properties and the second the children, so both are written even when
  // the object has neither.
  return prefix + Short(class_name) + Short(name) + properties + '\0' + children + '\0';
}
// The flags belong in the low four bits: 2 gives F2. A position is a complete value including its
// type byte.
inline std::string Prefix(std::uint8_t flags, std::string position = "") {
  return static_cast<char>(0xF0 | flags) + position;
}
inline std::string Form(std::string root) { return "TPF0" + root; }

// Writes "\n" as CR LF, so expected texts read like the files they stand for.
inline std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A CR already in the text is kept, so CR LF input would become CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace formdig::testing
