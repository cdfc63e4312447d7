// The value type bytes of binary form streams, and their signature.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace formdig {

enum ValueType : std::uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

// Lazarus streams give 21 another meaning and add two types.
constexpr std::uint8_t vaUString = 21;  // UTF-16 string, like vaWString
constexpr std::uint8_t vaQWord = 22;    // unsigned 64-bit integer
constexpr std::uint8_t vaLazarusDouble = 23;

// Header prefix flags of an object.
constexpr std::uint8_t ffInherited = 1;
constexpr std::uint8_t ffChildPos = 2;
constexpr std::uint8_t ffInline = 4;

constexpr char kFormSignature[] = "TPF0";

// Whether data is a binary form stream: it starts with the signature.
inline bool IsFormStream(std::span<const std::uint8_t> data) {
  return data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, kFormSignature);
}

}  // namespace formdig
