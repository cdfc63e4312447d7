/*
 * Turns a Windows version record into one line naming product, edition, service pack and build.
 * OSVersionText(source) tries the detailed rules first and falls back to the simple ones when they
 * throw; both get their facts through the callbacks of OsVersionSource. The detailed text grows by
 * appending: product, then edition from the extended record or the registry, then service pack and
 * build. The overload without arguments bypasses these rules and asks for the running system's
 * description.
 */
#include "about/os_version.h"

#include <cstdio>

#include "platform/ascii.h"
#include "platform/system_description.h"

namespace formdig {

namespace {

constexpr std::uint16_t VER_SUITE_ENTERPRISE = 0x0002;
constexpr std::uint16_t VER_SUITE_DATACENTER = 0x0080;
constexpr std::uint16_t VER_SUITE_PERSONAL = 0x0200;
constexpr std::uint16_t VER_SUITE_BLADE = 0x0400;
constexpr std::uint8_t VER_NT_WORKSTATION = 1;
constexpr std::uint8_t VER_NT_SERVER = 3;
constexpr std::size_t kProductTypeBuffer = 255;

// The values pass through C varargs, so strings must come in as c_str(); a result over 511
// characters is cut to fit the buffer.
std::string Format(const char* format, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}


}  // namespace

std::string PlatformName(std::uint32_t platform_id) {
  switch (platform_id) {
    case 0: return "Windows 3.1";
    case 1: return "Windows 95";
    case 2: return "Windows NT";
    default: return "";
  }
}

// Platform 2, version 4.0, build 1381 and "Service Pack 6" give "Windows NT Version 4.0 (Build
// 1381 : Service Pack 6)". A platform id above 2 leaves the name blank.
std::string SimpleOSVersionText(const OsVersionSource& source) {
  OsVersionRecord record;
  record.size = 148;
  source.query(record);  // a failed query leaves the zero-filled record
  return Format("%s Version %d.%d (Build %d : %s)", PlatformName(record.platform_id).c_str(),
                static_cast<int>(record.major), static_cast<int>(record.minor), static_cast<int>(record.build),
                record.csd.c_str());
}

std::string DetailedOSVersionText(const OsVersionSource& source) {
  std::string text = "Unknown";
  OsVersionRecord r;
  r.size = 156;
  // Remembers which record was obtained: product_type and suite_mask are consulted below only when
  // the 156-byte query succeeded.
  bool extended = source.query(r);
  if (!extended) {
    r.size = 148;
    if (!source.query(r)) return text;
  }
  if (r.platform_id == VER_PLATFORM_WIN32s) return "Microsoft Win32s";
  if (r.platform_id == VER_PLATFORM_WIN32_WINDOWS) {
    if (r.major == 4 && r.minor == 0) {
      text = "Microsoft Windows 95 ";
      // The marker letter is the second character of csd, hence the length check: " C" gives
      // "Microsoft Windows 95 OSR2 ".
      if (r.csd.size() >= 2 && (r.csd[1] == 'C' || r.csd[1] == 'B')) text += "OSR2 ";
    } else if (r.major == 4 && r.minor == 10) {
      text = "Microsoft Windows 98 ";
      if (r.csd.size() >= 2 && r.csd[1] == 'A') text += "SE ";
    } else if (r.major == 4 && r.minor == 90) {
      text = "Microsoft Windows Millennium Edition";
    }
    return text;
  }
  if (r.platform_id != VER_PLATFORM_WIN32_NT) return text;

  if (r.major == 5 && r.minor == 2) text = "Microsoft Windows .NET Server 2003 family, ";
  else if (r.major == 5 && r.minor == 1) text = "Microsoft Windows XP ";
  else if (r.major == 5 && r.minor == 0) text = "Microsoft Windows 2000 ";
  else if (r.major <= 4) text = "Microsoft Windows NT ";
  else text = "Windows NT product family? ";

  if (extended) {
    if (r.product_type == VER_NT_WORKSTATION) {
      if (r.major == 4) text += "Workstation 4.0 ";
      else if (r.suite_mask & VER_SUITE_PERSONAL) text += "Home Edition ";
      else text += "Professional ";
    } else if (r.product_type == VER_NT_SERVER) {
      if (r.major == 5 && r.minor == 2) {
        // The order matters: a mask of 0x0082 has both bits set and comes out as Datacenter, not
        // Enterprise.
        if (r.suite_mask & VER_SUITE_DATACENTER) text += "Datacenter Edition ";
        else if (r.suite_mask & VER_SUITE_ENTERPRISE) text += "Enterprise Edition ";
        else if (r.suite_mask == VER_SUITE_BLADE) text += "Web Edition ";
        else text += "Standard Edition ";
      } else if (r.major == 5 && r.minor == 0) {
        if (r.suite_mask & VER_SUITE_DATACENTER) text += "Datacenter Server ";
        else if (r.suite_mask & VER_SUITE_ENTERPRISE) text += "Advanced Server ";
        else text += "Server ";
      } else {
        if (r.suite_mask & VER_SUITE_ENTERPRISE) text += "Server 4.0, Enterprise Edition ";
        else text += "Server 4.0 ";
      }
    }
  } else {
    // Without the extended record the edition comes from the registry. When the value cannot be
    // read or exceeds 255 bytes, the text ends at the product name, with no version or build.
    const RegistryRead product = source.read_value("SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType");
    if (!product.opened) return text;
    if (!product.read || product.bytes.size() > kProductTypeBuffer) return text;
    const std::string type = UpperAscii(product.bytes.substr(0, product.bytes.find('\0')));
    if (type == "WINNT") text += "Workstation ";
    else if (type == "LANMANNT") text += "Server ";
    else if (type == "SERVERNT") text += "Advanced Server ";
    text += Format("%d.%d", static_cast<int>(r.major), static_cast<int>(r.minor));
  }

  const int build = static_cast<int>(r.build & 0xFFFF);
  // Service Pack 6 and 6a share the same csd text; the hotfix key tells them apart.
  if (r.major == 4 && SameTextAscii(r.csd, "Service Pack 6")) {
    if (source.key_exists("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009"))
      text += Format("Service Pack 6a (Build %d)", build);
    else
      text += Format("%s (Build %d)", r.csd.c_str(), build);
  } else {
    text += Format("%s (Build %d)", r.csd.c_str(), build);
  }
  return text;
}

// "Unknown" from the detailed rules is a normal result and does not start the fallback; only an
// exception does, such as the one an empty query callback throws.
std::string OSVersionText(const OsVersionSource& source) {
  try {
    return DetailedOSVersionText(source);
  } catch (...) {
  }
  try {
    return SimpleOSVersionText(source);
  } catch (...) {
  }
  return "Microsoft Windows";
}

std::string OSVersionText() { return RunningSystemDescription(); }

std::string WithoutFirstMicrosoft(std::string text) {
  const std::size_t at = text.find("Microsoft ");
  if (at != std::string::npos) text.erase(at, 10);
  return text;
}

}  // namespace formdig
