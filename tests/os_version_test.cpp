// The version text's decision rules over Windows version records.
#include <gtest/gtest.h>

#include <stdexcept>

#include "about/os_version.h"
#include "platform/system_description.h"

namespace formdig {
namespace {

// A Windows whose version query, registry and hotfix key a case sets.
struct FakeWindows {
  // Untouched, the record describes XP Professional: version 5.1, build 2600, NT platform, product
  // type 1 and an empty suite mask. A case changes just the fields it is about.
  std::uint32_t major = 5, minor = 1, build = 2600, platform = VER_PLATFORM_WIN32_NT;
  std::string csd;
  std::uint16_t suite = 0;
  std::uint8_t product = 1;
  // The extended and the plain query fail independently, which lets a case force the fallback from
  // one to the other.
  bool extended_ok = true;
  bool plain_ok = true;
  // In order: whether the key was found, whether the value could be read, and its text. The cases
  // "registry key missing" and "registry value unreadable" switch off the first two.
  RegistryRead product_type{true, true, "WinNT"};
  bool hotfix = false;
};

// Each lambda holds its own copy of the record, so the source stays valid when built from a
// temporary, as in Source(W(...)).
OsVersionSource Source(const FakeWindows& w) {
  OsVersionSource source;
  source.query = [w](OsVersionRecord& r) {
    // The caller's size field decides which query is meant: 156 is the extended record, any other
    // size the plain one.
    const bool extended = r.size == 156;
    if (extended ? !w.extended_ok : !w.plain_ok) return false;
    r.major = w.major, r.minor = w.minor, r.build = w.build, r.platform_id = w.platform, r.csd = w.csd;
    // A plain query leaves these two fields untouched, so code that took the plain route cannot
    // learn the edition from them.
    if (extended) r.suite_mask = w.suite, r.product_type = w.product;
    return true;
  };
  source.read_value = [w](const std::string& key, const std::string& value) {
    // Checking inside the fake ties down the exact path and value name; a lookup elsewhere fails
    // the test even though an answer is still returned.
    EXPECT_EQ(key, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions");
    EXPECT_EQ(value, "ProductType");
    return w.product_type;
  };
  source.key_exists = [w](const std::string& key) {
    EXPECT_EQ(key, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009");
    return w.hotfix;
  };
  return source;
}

// The first member labels a failing row, and the last is the complete text expected for the record
// between them.
struct Case {
  const char* what;
  FakeWindows windows;
  const char* text;
};

// Keeps the NT platform. Among the product types used below, 1 gives workstation texts, 3 server
// texts, and 2, a domain controller, no edition at all.
FakeWindows W(std::uint32_t major, std::uint32_t minor, std::uint32_t build, std::string csd, std::uint8_t product = 1,
              std::uint16_t suite = 0) {
  FakeWindows w;
  w.major = major, w.minor = minor, w.build = build, w.csd = std::move(csd), w.product = product, w.suite = suite;
  return w;
}
// Takes its record by value and returns the changed copy, so helpers can be nested around W(...)
// without affecting other rows.
FakeWindows NoExtended(FakeWindows w, RegistryRead product_type) {
  w.extended_ok = false;
  w.product_type = std::move(product_type);
  return w;
}
// Major version 4 is shared with NT 4, so the platform id is what separates the two families. The
// expected texts for these rows carry no build number.
FakeWindows Nine(std::uint32_t minor, std::string csd) {
  FakeWindows w = W(4, minor, 0x04000950, std::move(csd));
  w.platform = VER_PLATFORM_WIN32_WINDOWS;
  return w;
}
// Version 5.1 stays in place, showing that the platform id alone settles the answer for these
// rows.
FakeWindows Platform(std::uint32_t id) {
  FakeWindows w;
  w.platform = id;
  return w;
}
FakeWindows WithHotfix(FakeWindows w) {
  w.hotfix = true;
  return w;
}

// Suite bits are tested in a fixed order: 0x0082 holds both the 0x0080 and the 0x0002 bit and must
// give Datacenter, not Advanced Server. The blade value is compared whole: 0x0400 gives Web
// Edition, while 0x0410 falls back to Standard.
TEST(OsVersionText, DetailedTextFollowsTheRules) {
  // An empty service pack leaves two spaces before "(Build", one from each side of it; texts built
  // from the registry lack the space in front, hence "4.0Service Pack 5". Build 0x05010A28 is cut
  // to 0x0A28, which is 2600. The ServerNT row passes length 10 so that the NUL and the x after it
  // stay in the string.
  const Case cases[] = {
      {"XP Professional with a service pack", W(5, 1, 2600, "Service Pack 2"), "Microsoft Windows XP Professional Service Pack 2 (Build 2600)"},
      {"XP without a service pack", W(5, 1, 2600, ""), "Microsoft Windows XP Professional  (Build 2600)"},
      {"XP Home", W(5, 1, 2600, "Service Pack 1", 1, 0x0200), "Microsoft Windows XP Home Edition Service Pack 1 (Build 2600)"},
      {"2000 Professional", W(5, 0, 2195, "Service Pack 4"), "Microsoft Windows 2000 Professional Service Pack 4 (Build 2195)"},
      {"2000 Server", W(5, 0, 2195, "", 3), "Microsoft Windows 2000 Server  (Build 2195)"},
      {"2000 Advanced Server", W(5, 0, 2195, "", 3, 0x0002), "Microsoft Windows 2000 Advanced Server  (Build 2195)"},
      {"2000 Datacenter Server", W(5, 0, 2195, "", 3, 0x0082), "Microsoft Windows 2000 Datacenter Server  (Build 2195)"},
      {"2003 Standard", W(5, 2, 3790, "", 3), "Microsoft Windows .NET Server 2003 family, Standard Edition  (Build 3790)"},
      {"2003 Enterprise", W(5, 2, 3790, "", 3, 0x0002), "Microsoft Windows .NET Server 2003 family, Enterprise Edition  (Build 3790)"},
      {"2003 Datacenter", W(5, 2, 3790, "", 3, 0x0080), "Microsoft Windows .NET Server 2003 family, Datacenter Edition  (Build 3790)"},
      {"2003 Web: the blade bit alone", W(5, 2, 3790, "", 3, 0x0400), "Microsoft Windows .NET Server 2003 family, Web Edition  (Build 3790)"},
      {"2003 blade bit with another", W(5, 2, 3790, "", 3, 0x0410), "Microsoft Windows .NET Server 2003 family, Standard Edition  (Build 3790)"},
      {"NT 4 Workstation", W(4, 0, 1381, "Service Pack 5"), "Microsoft Windows NT Workstation 4.0 Service Pack 5 (Build 1381)"},
      {"NT 4 Server", W(4, 0, 1381, "", 3), "Microsoft Windows NT Server 4.0  (Build 1381)"},
      {"NT 4 Server Enterprise", W(4, 0, 1381, "", 3, 0x0002), "Microsoft Windows NT Server 4.0, Enterprise Edition  (Build 1381)"},
      {"domain controller: no edition", W(5, 0, 2195, "Service Pack 1", 2), "Microsoft Windows 2000 Service Pack 1 (Build 2195)"},
      {"NT 6 Professional", W(6, 1, 7601, "Service Pack 1"), "Windows NT product family? Professional Service Pack 1 (Build 7601)"},
      {"only the build's low 16 bits", W(5, 1, 0x05010A28, ""), "Microsoft Windows XP Professional  (Build 2600)"},
      {"SP6 without the hotfix", W(4, 0, 1381, "Service Pack 6"), "Microsoft Windows NT Workstation 4.0 Service Pack 6 (Build 1381)"},
      {"SP6 with the hotfix is 6a", WithHotfix(W(4, 0, 1381, "service pack 6")), "Microsoft Windows NT Workstation 4.0 Service Pack 6a (Build 1381)"},
      {"the hotfix matters only on NT 4", WithHotfix(W(5, 0, 2195, "Service Pack 6")), "Microsoft Windows 2000 Professional Service Pack 6 (Build 2195)"},
      {"registry WINNT", NoExtended(W(4, 0, 1381, "Service Pack 5"), {true, true, "WinNT"}), "Microsoft Windows NT Workstation 4.0Service Pack 5 (Build 1381)"},
      {"registry LANMANNT", NoExtended(W(4, 0, 1381, ""), {true, true, "LanmanNT"}), "Microsoft Windows NT Server 4.0 (Build 1381)"},
      {"registry SERVERNT up to a NUL", NoExtended(W(4, 0, 1381, ""), {true, true, std::string("ServerNT\0x", 10)}), "Microsoft Windows NT Advanced Server 4.0 (Build 1381)"},
      {"registry other product", NoExtended(W(4, 0, 1381, ""), {true, true, "Terminal"}), "Microsoft Windows NT 4.0 (Build 1381)"},
      {"registry key missing", NoExtended(W(4, 0, 1381, ""), {false, false, ""}), "Microsoft Windows NT "},
      {"registry value unreadable", NoExtended(W(4, 0, 1381, ""), {true, false, ""}), "Microsoft Windows NT "},
      {"registry value too long", NoExtended(W(4, 0, 1381, ""), {true, true, std::string(256, 'W')}), "Microsoft Windows NT "},
      {"Windows 95", Nine(0, ""), "Microsoft Windows 95 "},
      {"Windows 95 OSR2", Nine(0, " C"), "Microsoft Windows 95 OSR2 "},
      {"Windows 95 OSR2 B", Nine(0, " B"), "Microsoft Windows 95 OSR2 "},
      {"Windows 98", Nine(10, ""), "Microsoft Windows 98 "},
      {"Windows 98 SE", Nine(10, " A "), "Microsoft Windows 98 SE "},
      {"Millennium", Nine(90, ""), "Microsoft Windows Millennium Edition"},
      {"another Windows 9x version", Nine(20, ""), "Unknown"},
      {"Win32s", Platform(0), "Microsoft Win32s"},
      {"unknown platform", Platform(7), "Unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(DetailedOSVersionText(Source(c.windows)), c.text) << c.what;

  FakeWindows nothing;
  // With neither query answering there is no platform to go by, not even the "Microsoft Windows"
  // start.
  nothing.extended_ok = nothing.plain_ok = false;
  EXPECT_EQ(DetailedOSVersionText(Source(nothing)), "Unknown");
}

TEST(OsVersionText, SimpleTextAndPlatformNames) {
  EXPECT_EQ(SimpleOSVersionText(Source(W(5, 1, 2600, "Service Pack 2"))), "Windows NT Version 5.1 (Build 2600 : Service Pack 2)");
  FakeWindows failing;
  // The extended query would still succeed here. The zeros expected below show that the simple
  // text relies on the plain query and prints an empty record when it fails.
  failing.plain_ok = false;
  EXPECT_EQ(SimpleOSVersionText(Source(failing)), "Windows 3.1 Version 0.0 (Build 0 : )");
  EXPECT_EQ(PlatformName(1), "Windows 95");
  EXPECT_EQ(PlatformName(3), "");
}

TEST(OsVersionText, FallsBackWhenAStepRaises) {
  OsVersionSource source = Source(W(5, 1, 2600, ""));
  // Copied before source.query is replaced; the new lambda would otherwise end up calling itself.
  const auto query = source.query;
  source.query = [query](OsVersionRecord& r) {
    // Only the detailed text's extended query throws, so the simple text can still be made through
    // the plain one.
    if (r.size == 156) throw std::runtime_error("extended query");
    return query(r);
  };
  EXPECT_EQ(OSVersionText(source), "Windows NT Version 5.1 (Build 2600 : )");
  // The return type must be written out: a body that only throws would be deduced as void and
  // would not fit a query returning bool.
  source.query = [](OsVersionRecord&) -> bool { throw std::runtime_error("no query"); };
  EXPECT_EQ(OSVersionText(source), "Microsoft Windows");
  EXPECT_EQ(OSVersionText(Source(W(5, 1, 2600, ""))), "Microsoft Windows XP Professional  (Build 2600)");
}

TEST(OsVersionText, AboutBoxDropsOnlyTheFirstMicrosoft) {
  // The match is case-sensitive and takes the space after the word along, while a trailing space
  // in the rest is kept.
  EXPECT_EQ(WithoutFirstMicrosoft("Microsoft Windows XP "), "Windows XP ");
  EXPECT_EQ(WithoutFirstMicrosoft("Microsoft Microsoft Windows"), "Microsoft Windows");
  EXPECT_EQ(WithoutFirstMicrosoft("microsoft Windows"), "microsoft Windows");
}

TEST(OsVersionText, LinuxDescribesTheRunningSystem) {
  // PRETTY_NAME ends in NAME, and a NAME line comes first, so the whole key has to match. Quotes
  // around the value are dropped, and a missing key gives an empty string.
  EXPECT_EQ(PrettyName("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(PrettyName("PRETTY_NAME=Plain\n"), "Plain");
  EXPECT_EQ(PrettyName("NAME=x\n"), "");
  const std::string text = OSVersionText();
  // The rest of the text depends on the machine running the test, so only the fixed middle part is
  // looked for.
  EXPECT_NE(text.find(", Linux "), std::string::npos) << text;
}

}  // namespace
}  // namespace formdig
