#include "rtti/package_info.h"

#include <algorithm>

namespace formdig {

namespace {

// A NUL-terminated name at at; nullopt when the data ends first.
std::optional<std::string> NameAt(const ByteReader& r, std::uint64_t& at) {
  const auto rest = r.Bytes(at, r.size() - std::min<std::uint64_t>(at, r.size()));
  if (!rest) return std::nullopt;
  const auto nul = std::find(rest->begin(), rest->end(), 0);
  if (nul == rest->end()) return std::nullopt;
  std::string name(rest->begin(), nul);
  at += name.size() + 1;
  return name;
}

}  // namespace

// Flags: u32; RequiresCount: i32, then (hash: u8, name) each; ContainsCount:
// i32, then (unit flags: u8, hash: u8, name) each. The module kind is in
// the two top bits of Flags: 3 or 0 a program, 2 a library, 1 a package.
PackageInfo ReadPackageInfo(const LoadedProgram& program) {
  PackageInfo info;
  const auto data = program.FindResource(RT_RCDATA, "PACKAGEINFO");
  if (!data) return info;
  const ByteReader r(*data);
  const auto flags = r.Read<std::uint32_t>(0);
  const auto requires_count = r.Read<std::int32_t>(4);
  if (!flags || !requires_count || *requires_count < 0) return info;
  std::uint64_t at = 8;
  // Every entry takes at least two bytes, so a count past that is damage.
  if (static_cast<std::uint64_t>(*requires_count) > r.size() / 2) return info;
  for (std::int32_t i = 0; i < *requires_count; ++i) {
    ++at;  // hash
    auto name = NameAt(r, at);
    if (!name) return info;
    info.requires_packages.push_back(std::move(*name));
  }
  const auto contains_count = r.Read<std::int32_t>(at);
  if (!contains_count || *contains_count < 0 || static_cast<std::uint64_t>(*contains_count) > r.size() / 3) return info;
  at += 4;
  for (std::int32_t i = 0; i < *contains_count; ++i) {
    const auto unit_flags = r.Read<std::uint8_t>(at);
    at += 2;  // flags, hash
    auto name = unit_flags ? NameAt(r, at) : std::nullopt;
    if (!name) return PackageInfo{};
    info.contains.push_back({std::move(*name), *unit_flags});
  }
  info.present = true;
  info.flags = *flags;
  switch (*flags >> 30) {
    case 1: info.module_kind = "package"; break;
    case 2: info.module_kind = "library"; break;
    default: info.module_kind = "program"; break;
  }
  return info;
}

}  // namespace formdig
