// Little-endian integers written into byte strings: the counterpart of
// ByteReader for the files formdig lays out itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace formdig {

// Writes the low size bytes of value at offset at, growing bytes with zeros
// when it is shorter.
inline void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  if (bytes.size() < at + static_cast<std::size_t>(size)) bytes.resize(at + static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes a record (see ByteReader::View) at offset at, growing bytes with
// zeros when it is shorter.
template <class T>
void PutView(std::string& bytes, std::size_t at, const T& record) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
  if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T), '\0');
  std::memcpy(bytes.data() + at, &record, sizeof(T));
}
template <class T>
void AppendView(std::string& bytes, const T& record) {
  PutView(bytes, bytes.size(), record);
}

inline void AppendLe(std::string& bytes, std::uint64_t value, int size) { PutLe(bytes, bytes.size(), value, size); }

}  // namespace formdig
