/*
 * Guesses which compiler and release built a program, and records each finding as a line of
 * evidence. The layout of the VMTs decides first: Free Pascal is settled at once, while for the
 * others marker strings and unit names separate C++Builder from Delphi. Classes and units then
 * narrow the release within the layout's range. The version number in an imported runtime
 * package's name, where the table knows it, replaces that estimate. The type information must
 * already hold its classes and package units, since the guess reads them and writes its result
 * into the same object.
 */
#include "rtti/compiler_era.h"

#include <algorithm>
#include <cstring>
#include <string.h>

#include "platform/ascii.h"

namespace formdig {

namespace {

// Searches raw bytes, so zeros before the text do not stop it. Regions are searched one by one; a
// text split across two of them is not found.
bool Contains(const ProgramMemory& memory, std::string_view needle) {
  for (const ProgramMemory::Region& r : memory.Regions())
    if (!r.data.empty() && ::memmem(r.data.data(), r.data.size(), needle.data(), needle.size())) return true;
  return false;
}

// Free Pascal links "FPC 3.2.2 [2021/05/16] for i386 - Win32" into every
// program; the version is the part up to the next blank.
std::string FreePascalVersion(const ProgramMemory& memory) {
  static constexpr std::string_view kTag = "FPC ";
  for (const ProgramMemory::Region& r : memory.Regions()) {
    if (r.data.empty()) continue;
    const auto* begin = reinterpret_cast<const char*>(r.data.data());
    const auto* end = begin + r.data.size();
    const auto next = [&](const char* from) {
      const void* found = ::memmem(from, static_cast<std::size_t>(end - from), kTag.data(), kTag.size());
      return found ? static_cast<const char*>(found) : end;
    };
    // The search resumes one byte after a rejected tag, so a chance "FPC " in other data does not
    // hide the real one. The end pointer means no further match.
    for (const char* at = next(begin); at != end; at = next(at + 1)) {
      const char* v = at + kTag.size();
      const char* stop = v;
      while (stop < end && stop - v < 12 && ((*stop >= '0' && *stop <= '9') || *stop == '.')) ++stop;
      const std::string version(v, stop);
      // Two dots and a following blank are required: "3.2.2 " passes, "3.2 " does not. Text cut
      // off by the 12-character limit or the region's end fails as well. The dot count comes
      // first, so front() is not called on an empty string.
      if (std::count(version.begin(), version.end(), '.') == 2 && version.front() != '.' && stop < end && *stop == ' ')
        return version;
    }
  }
  return "";
}

// rtl70.bpl, vcl280.bpl, fmx290.bpl: the number of the release.
int PackageVersion(const std::vector<std::string>& modules, std::string& which) {
  for (const std::string& module : modules) {
    const std::string lower = [&] {
      std::string l = module;
      for (char& c : l) c = LowerAscii(c);
      return l;
    }();
    for (const char* prefix : {"rtl", "vcl", "fmx"}) {
      // The length test must precede substr, as size() - 4 would wrap around for shorter names.
      // Nine characters is the length of "rtl70.bpl".
      if (lower.rfind(prefix, 0) != 0 || lower.size() < 9 || lower.substr(lower.size() - 4) != ".bpl") continue;
      // Seven characters are dropped, the prefix and ".bpl": "rtl280.bpl" leaves "280". Names such
      // as "vcldb70.bpl" leave "db70" and are rejected below.
      const std::string digits = lower.substr(3, lower.size() - 7);
      if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      which = module;
      return std::stoi(digits);
    }
  }
  // Zero means no versioned package was found, and the caller's if treats it as false.
  return 0;
}

bool HasUnit(const ProgramTypeInfo& info, std::string_view unit) {
  for (const PackageUnit& u : info.package.contains)
    if (SameTextAscii(u.name, unit)) return true;
  return false;
}

bool HasNamespacedRtl(const ProgramTypeInfo& info) {
  // The dot is part of each prefix, so the plain unit "System" of older releases does not count.
  const auto dotted = [](const std::string& unit) {
    return unit.rfind("System.", 0) == 0 || unit.rfind("Vcl.", 0) == 0 || unit.rfind("Winapi.", 0) == 0;
  };
  for (const PackageUnit& u : info.package.contains)
    if (dotted(u.name)) return true;
  // Class units are checked too, which still gives an answer when the package lists no units.
  for (const ProgramClass& c : info.classes)
    if (dotted(c.unit)) return true;
  return false;
}

}  // namespace

// Matches exact numbers only; an unlisted one gives nullopt, and GuessCompiler then keeps its
// estimate from the layout.
std::optional<PackageRelease> ReleaseOfPackageVersion(int version) {
  static constexpr std::pair<int, PackageRelease> kReleases[] = {
      {30, {"3", 1997}},          {40, {"4", 1998}},           {50, {"5", 1999}},
      {60, {"6", 2001}},          {70, {"7", 2002}},           {90, {"2005", 2004}},
      {100, {"2006/2007", 2005}}, {110, {"2007", 2007}},       {120, {"2009", 2008}},
      {140, {"2010", 2009}},      {150, {"XE", 2010}},         {160, {"XE2", 2011}},
      {170, {"XE3", 2012}},       {180, {"XE4", 2013}},        {190, {"XE5", 2013}},
      {200, {"XE6", 2014}},       {210, {"XE7", 2014}},        {220, {"XE8", 2015}},
      {230, {"10 Seattle", 2015}}, {240, {"10.1 Berlin", 2016}}, {250, {"10.2 Tokyo", 2017}},
      {260, {"10.3 Rio", 2018}},  {270, {"10.4 Sydney", 2020}}, {280, {"11 Alexandria", 2021}},
      {290, {"12 Athens", 2023}},
  };
  for (const auto& [number, release] : kReleases)
    if (number == version) return release;
  return std::nullopt;
}

void GuessCompiler(const ProgramMemory& memory, const CompilerFacts& facts, ProgramTypeInfo& info) {
  const std::string bits = memory.Is64() ? ", 64-bit" : ", 32-bit";
  auto& evidence = info.evidence;
  if (facts.layout == VmtLayout::FreePascal) {
    // This branch returns before the Delphi tests and leaves era_year as it was.
    info.family = CompilerFamily::FreePascal;
    evidence.push_back("Free Pascal VMTs (instance size, then its negation)");
    const std::string version = FreePascalVersion(memory);
    if (!version.empty()) evidence.push_back("the string \"FPC " + version + "\"");
    info.compiler = "Free Pascal" + (version.empty() ? "" : " " + version) + bits;
    return;
  }

  bool cpp = false;
  for (const char* marker : {"__CPPdebugHook", "Borland C++"}) {
    if (Contains(memory, marker)) {
      evidence.push_back(std::string("the string \"") + marker + "\"");
      cpp = true;
      // One marker is enough; stopping here avoids a second line of evidence for the same
      // conclusion.
      break;
    }
  }
  for (const ProgramClass& c : info.classes) {
    if (c.unit.rfind("@:", 0) == 0) {
      evidence.push_back("C++ translation units (\"" + c.unit + "\")");
      cpp = true;
      break;
    }
  }
  info.family = cpp ? CompilerFamily::CppBuilder : CompilerFamily::Delphi;
  const std::string product = cpp ? "C++Builder " : "Delphi ";

  std::string release;
  switch (facts.layout) {
    case VmtLayout::Classic32:
      evidence.push_back("VMTs of 76-byte headers (releases up to 2007)");
      // The newest feature is tested first, because a program with TMargins can contain Variants
      // as well and would otherwise be dated too early. In each branch era_year is the start of
      // the range.
      if (info.FindClass("TMargins")) {
        evidence.push_back("class TMargins (2006 and later)");
        release = "2006/2007";
        info.era_year = 2005;
      } else if (HasUnit(info, "Variants")) {
        evidence.push_back("unit Variants (6 and later)");
        release = "6-2005";
        info.era_year = 2001;
      } else if (info.package.present) {
        // A missing unit proves something only when the unit list is present, hence the test of
        // package.present; without it the range stays 3-2007.
        evidence.push_back("no unit Variants (before 6)");
        release = "3-5";
        info.era_year = 1997;
      } else {
        release = "3-2007";
        info.era_year = 1997;
      }
      break;
    case VmtLayout::Unicode32:
      evidence.push_back("VMTs of 88-byte headers (2009 and later)");
      // Namespaced units come before extended RTTI, which XE2 and later can also have; the reverse
      // order would report those programs as 2010/XE.
      if (HasNamespacedRtl(info)) {
        evidence.push_back("namespaced RTL units (XE2 and later)");
        release = "XE2 or later";
        info.era_year = 2011;
      } else if (facts.extended_rtti) {
        evidence.push_back("extended RTTI of fields or methods (2010 and later)");
        release = "2010/XE";
        info.era_year = 2009;
      } else {
        release = "2009";
        info.era_year = 2008;
      }
      break;
    default:
      evidence.push_back("Win64 VMTs of 200-byte headers (XE2 and later)");
      release = "XE2 or later";
      info.era_year = 2011;
      break;
  }
  std::string module;
  // An imported "rtl280.bpl" gives 280, so "XE2 or later" and 2011 become "11 Alexandria" and
  // 2021. Evidence gathered earlier stays in the list.
  if (const int version = PackageVersion(memory.ImportedModules(), module)) {
    if (const auto exact = ReleaseOfPackageVersion(version)) {
      evidence.push_back("imports " + module);
      release = exact->name;
      info.era_year = exact->year;
    }
  }
  info.compiler = product + release + bits;
}

}  // namespace formdig
