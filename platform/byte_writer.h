// Little-endian integers written into byte strings: the counterpart of
// ByteReader for the files formdig lays out itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace formdig {

// Writes the low size bytes of value at offset at, growing bytes with zeros
// when it is shorter.
inline void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  if (bytes.size() < at + static_cast<std::size_t>(size)) bytes.resize(at + static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void AppendLe(std::string& bytes, std::uint64_t value, int size) { PutLe(bytes, bytes.size(), value, size); }

}  // namespace formdig
