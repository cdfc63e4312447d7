// One line of text for the operating system's version: the product and
// edition decision rules over Windows version records, and, on Linux, the
// description of the running system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace formdig {

// The fields of the version records (OSVERSIONINFOEXA, 156 bytes, and
// OSVERSIONINFOA, 148 bytes) that the rules look at.
struct OsVersionRecord {
  std::uint32_t size = 0;  // 156 asks for the extended record, 148 for the plain one
  std::uint32_t major = 0, minor = 0, build = 0, platform_id = 0;
  std::string csd;  // service-pack text
  std::uint16_t suite_mask = 0;
  std::uint8_t product_type = 0;
};

struct RegistryRead {
  bool opened = false;  // the key could be opened for reading values
  bool read = false;    // the value could be read
  std::string bytes;    // the value as stored
};

// Where the rules get their facts: the version query, which fills the
// record and answers false when it fails; one registry value under
// HKEY_LOCAL_MACHINE; whether a key there can be opened.
struct OsVersionSource {
  std::function<bool(OsVersionRecord&)> query;
  std::function<RegistryRead(const std::string& key, const std::string& value)> read_value;
  std::function<bool(const std::string& key)> key_exists;
};

constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

std::string PlatformName(std::uint32_t platform_id);
std::string SimpleOSVersionText(const OsVersionSource& source);
std::string DetailedOSVersionText(const OsVersionSource& source);
// The detailed text; the simple one when that raises; "Microsoft Windows"
// when both do.
std::string OSVersionText(const OsVersionSource& source);

// On Linux: the running system (os-release and uname).
std::string OSVersionText();

// The text without its first "Microsoft " (exact case), as the about box shows it.
std::string WithoutFirstMicrosoft(std::string text);

}  // namespace formdig
