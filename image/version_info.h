// Version-information records (VS_VERSIONINFO): reading them from a file and
// querying them by path, as the Windows version functions do.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formdig {

// Size of the file's version record: a PE image's version resource (first
// name, first language), or the ".version_info" section of an ELF file such
// as formdig itself. 0, with the last error set, when there is none.
std::uint32_t GetFileVersionInfoSize(const std::string& path);

// The record's bytes; false, with the last error set, when there is none.
bool GetFileVersionInfo(const std::string& path, std::vector<std::uint8_t>& block);

struct VersionValue {
  std::span<const std::uint8_t> bytes;  // the value as stored
  std::uint32_t length = 0;             // UTF-16 units for text values, bytes otherwise
  bool text = false;
};

// Looks up "\", "\VarFileInfo\Translation" or "\StringFileInfo\LLLLCCCC\Key";
// keys compare ignoring ASCII case.
std::optional<VersionValue> VerQueryValue(std::span<const std::uint8_t> block, std::string_view path);

}  // namespace formdig
