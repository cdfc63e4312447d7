// Writes version-information records (VS_VERSIONINFO).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace formdig {

struct VersionRecordSpec {
  std::array<std::uint16_t, 4> file_version{};
  std::array<std::uint16_t, 4> product_version{};
  std::uint32_t file_os = 0x00000004;    // 32-bit Windows
  std::uint32_t file_type = 0x00000001;  // application
  bool with_translation = true;
  std::vector<std::uint32_t> translations;  // language | code page << 16
  // String tables by name ("041103A4"), each with its keys and UTF-8 values
  // in order.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> tables;
};

std::string BuildVersionRecord(const VersionRecordSpec& layout);

}  // namespace formdig
