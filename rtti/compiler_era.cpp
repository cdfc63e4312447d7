/*
 * Names the compiler and release behind a program by weighing signs of different strength. The VMT
 * layout settles Free Pascal at once; otherwise marker strings and unit names decide between
 * C++Builder and Delphi, and the layout then gives a range of releases that classes, units and
 * RTTI narrow. The number in an imported runtime package's name comes last and overrides that
 * range, being the most exact sign. Findings that support the answer are appended to info.evidence
 * as readable text along the way.
 */
#include "rtti/compiler_era.h"

#include <algorithm>
#include <cstring>
#include <string.h>

#include "platform/ascii.h"

namespace formdig {

namespace {

// Each region is searched on its own, so a needle that straddles two regions is not found.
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
    // Yields end when no tag is left, which is what stops the loop below. A match is a whole tag,
    // so both at + 1 and the start of the version stay within the region.
    const auto next = [&](const char* from) {
      const void* found = ::memmem(from, static_cast<std::size_t>(end - from), kTag.data(), kTag.size());
      return found ? static_cast<const char*>(found) : end;
    };
    for (const char* at = next(begin); at != end; at = next(at + 1)) {
      const char* v = at + kTag.size();
      const char* stop = v;
      while (stop < end && stop - v < 12 && ((*stop >= '0' && *stop <= '9') || *stop == '.')) ++stop;
      const std::string version(v, stop);
      // The tag alone may occur in other text, so a hit counts only with two dots, a leading digit
      // and a blank after it: "FPC 3.2.2 [" gives 3.2.2, while "FPC 3.2 " is passed over and the
      // search goes on. Counting the dots first also keeps front() from being called on an empty
      // string.
      if (std::count(version.begin(), version.end(), '.') == 2 && version.front() != '.' && stop < end && *stop == ' ')
        return version;
    }
  }
  return "";
}

// rtl70.bpl, vcl280.bpl, fmx290.bpl: the number of the release.
int PackageVersion(const std::vector<std::string>& modules, std::string& which) {
  // The first module that fits wins, and which receives its name in the original case. It stays
  // untouched when 0 is returned, meaning none was found.
  for (const std::string& module : modules) {
    const std::string lower = [&] {
      std::string l = module;
      for (char& c : l) c = LowerAscii(c);
      return l;
    }();
    for (const char* prefix : {"rtl", "vcl", "fmx"}) {
      // Nine characters are the shortest fit: three of prefix, two digits and ".bpl".
      if (lower.rfind(prefix, 0) != 0 || lower.size() < 9 || lower.substr(lower.size() - 4) != ".bpl") continue;
      const std::string digits = lower.substr(3, lower.size() - 7);
      // vcl280.bpl leaves "280", while a name such as vclx70.bpl leaves "x70" and is refused. The
      // limit of three digits also keeps std::stoi within range.
      if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      which = module;
      return std::stoi(digits);
    }
  }
  return 0;
}

bool HasUnit(const ProgramTypeInfo& info, std::string_view unit) {
  for (const PackageUnit& u : info.package.contains)
    if (SameTextAscii(u.name, unit)) return true;
  return false;
}

// Looks at the units of the classes as well as the package's list, so a program without that list
// can still be recognised. The prefixes are matched with their dot, so plain "System" does not
// count.
bool HasNamespacedRtl(const ProgramTypeInfo& info) {
  const auto dotted = [](const std::string& unit) {
    return unit.rfind("System.", 0) == 0 || unit.rfind("Vcl.", 0) == 0 || unit.rfind("Winapi.", 0) == 0;
  };
  for (const PackageUnit& u : info.package.contains)
    if (dotted(u.name)) return true;
  for (const ProgramClass& c : info.classes)
    if (dotted(c.unit)) return true;
  return false;
}

}  // namespace

std::optional<PackageRelease> ReleaseOfPackageVersion(int version) {
  using R = DelphiRelease;
  static constexpr std::pair<int, PackageRelease> kReleases[] = {
      {30, {"3", R::D3}},
      {40, {"4", R::D4}},
      {50, {"5", R::D5}},
      {60, {"6", R::D6}},
      {70, {"7", R::D7}},
      {90, {"2005", R::D2005}},
      {100, {"2006/2007", R::D2006}},
      {110, {"2007", R::D2007}},
      {120, {"2009", R::D2009}},
      {140, {"2010", R::D2010}},
      {150, {"XE", R::XE}},
      {160, {"XE2", R::XE2}},
      {170, {"XE3", R::XE3}},
      {180, {"XE4", R::XE4}},
      {190, {"XE5", R::XE5}},
      {200, {"XE6", R::XE6}},
      {210, {"XE7", R::XE7}},
      {220, {"XE8", R::XE8}},
      {230, {"10 Seattle", R::D10Seattle}},
      {240, {"10.1 Berlin", R::D10_1Berlin}},
      {250, {"10.2 Tokyo", R::D10_2Tokyo}},
      {260, {"10.3 Rio", R::D10_3Rio}},
      {270, {"10.4 Sydney", R::D10_4Sydney}},
      {280, {"11 Alexandria", R::D11Alexandria}},
      {290, {"12 Athens", R::D12Athens}},
  };
  // Only exact numbers match; for one not listed, such as 130, the caller keeps the release it had
  // inferred.
  for (const auto& [number, release] : kReleases)
    if (number == version) return release;
  return std::nullopt;
}

// Expects info.classes and info.package to be filled, since an empty list reads as a missing sign
// and widens the guess. Evidence is appended, not replaced, so a second call on the same info
// would repeat it.
void GuessCompiler(const ProgramMemory& memory, const CompilerFacts& facts, ProgramTypeInfo& info) {
  const std::string bits = memory.Is64() ? ", 64-bit" : ", 32-bit";
  auto& evidence = info.evidence;
  // Returns before the Delphi tests, leaving info.release as it was. Without a version string the
  // name is just "Free Pascal" and the bits.
  if (facts.layout == VmtLayout::FreePascal) {
    info.family = CompilerFamily::FreePascal;
    evidence.push_back("Free Pascal VMTs (instance size, then its negation)");
    const std::string version = FreePascalVersion(memory);
    if (!version.empty()) evidence.push_back("the string \"FPC " + version + "\"");
    info.compiler = "Free Pascal" + (version.empty() ? "" : " " + version) + bits;
    return;
  }

  // Either test is enough for C++Builder, and both run, so each can add one line of evidence.
  bool cpp = false;
  for (const char* marker : {"__CPPdebugHook", "Borland C++"}) {
    if (Contains(memory, marker)) {
      evidence.push_back(std::string("the string \"") + marker + "\"");
      cpp = true;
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
  // Where a layout leaves a range, info.release takes its earliest member while the text shows the
  // whole range: "6-2005" goes with D6.
  switch (facts.layout) {
    case VmtLayout::Classic32:
      evidence.push_back("VMTs of 76-byte headers (releases up to 2007)");
      // TMargins must be tested before Variants: a 2006 program can have both, and the other order
      // would report it as "6-2005".
      if (info.FindClass("TMargins")) {
        evidence.push_back("class TMargins (2006 and later)");
        release = "2006/2007";
        info.release = DelphiRelease::D2006;
      } else if (HasUnit(info, "Variants")) {
        evidence.push_back("unit Variants (6 and later)");
        release = "6-2005";
        // From here on Variants was not found, which means something only if the unit list was
        // present; otherwise the range stays at "3-2007".
        info.release = DelphiRelease::D6;
      } else if (info.package.present) {
        evidence.push_back("no unit Variants (before 6)");
        release = "3-5";
        info.release = DelphiRelease::D3;
      } else {
        release = "3-2007";
        info.release = DelphiRelease::D3;
      }
      break;
    case VmtLayout::Unicode32:
      evidence.push_back("VMTs of 88-byte headers (2009 and later)");
      // Namespaced units are tested first because XE2 and later have extended RTTI too, and would
      // otherwise be reported as "2010/XE".
      if (HasNamespacedRtl(info)) {
        evidence.push_back("namespaced RTL units (XE2 and later)");
        release = "XE2 or later";
        info.release = DelphiRelease::XE2;
      } else if (facts.extended_rtti) {
        evidence.push_back("extended RTTI of fields or methods (2010 and later)");
        release = "2010/XE";
        info.release = DelphiRelease::D2010;
      } else {
        release = "2009";
        info.release = DelphiRelease::D2009;
      }
      break;
    // Only Win64 arrives here, as Free Pascal has already returned.
    default:
      evidence.push_back("Win64 VMTs of 200-byte headers (XE2 and later)");
      release = "XE2 or later";
      info.release = DelphiRelease::XE2;
      break;
  }
  std::string module;
  // Replaces the inferred range but keeps the evidence gathered for it. Importing vcl280.bpl turns
  // "XE2 or later" into "11 Alexandria", so a 32-bit Delphi program ends as "Delphi 11 Alexandria,
  // 32-bit".
  if (const int version = PackageVersion(memory.ImportedModules(), module)) {
    if (const auto exact = ReleaseOfPackageVersion(version)) {
      evidence.push_back("imports " + module);
      release = exact->name;
      info.release = exact->release;
    }
  }
  info.compiler = product + release + bits;
}

}  // namespace formdig
