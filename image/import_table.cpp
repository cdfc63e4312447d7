/*
 * Walks a PE image's import descriptors and gathers, for each module, its functions and their
 * address-table slots. RVAs are computed in 64 bits and turned into file offsets before anything
 * is read, so a table that runs off the image ends the walk instead of wrapping round. The
 * function budget is shared between modules: once it is spent, later modules are still listed,
 * with no functions.
 */
#include "image/import_table.h"

#include <algorithm>
#include <optional>

namespace formdig {

namespace {

// Copies the nul-terminated string at rva. The window is max_length + 1 bytes, cut at the end of
// the file, and must hold the nul: a longer name yields nothing, not a shortened one.
std::optional<std::string> StringAt(const PeImage& image, std::uint64_t rva, std::size_t max_length) {
  if (rva > 0xFFFFFFFFu) return std::nullopt;
  const auto at = image.RvaToOffset(static_cast<std::uint32_t>(rva), 1);
  if (!at) return std::nullopt;
  const ByteReader& file = image.FileBytes();
  const auto rest = file.Bytes(*at, std::min<std::uint64_t>(max_length + 1, file.size() - *at));
  if (!rest) return std::nullopt;
  const auto nul = std::find(rest->begin(), rest->end(), 0);
  if (nul == rest->end()) return std::nullopt;
  return std::string(rest->begin(), nul);
}

}  // namespace

// Each descriptor names a module and two parallel arrays of
// pointer-sized thunks: the lookup table (names or ordinals) and the
// address table the loader fills. Old linkers leave the lookup table out;
// the address table then holds the names.
std::vector<ImportedModule> ReadImportTable(const PeImage& image, std::size_t max_modules, std::size_t max_functions) {
  std::vector<ImportedModule> modules;
  const std::uint32_t directory = image.Directory(kImportDirectory).rva;
  if (directory == 0) return modules;
  const ByteReader& file = image.FileBytes();
  const unsigned p = image.Is64() ? 8 : 4;
  const std::uint64_t ordinal_flag = image.Is64() ? 0x8000000000000000ull : 0x80000000ull;
  std::size_t functions = 0;
  for (std::uint64_t i = 0; i < max_modules; ++i) {
    constexpr std::uint32_t kSize = sizeof(ImportDirectoryEntry);
    const std::uint64_t rva = std::uint64_t{directory} + kSize * i;
    const auto at = rva <= 0xFFFFFFFFu ? image.RvaToOffset(static_cast<std::uint32_t>(rva), kSize) : std::nullopt;
    if (!at) break;
    const auto entry = *file.View<ImportDirectoryEntry>(*at);
    const std::uint32_t lookup = entry.import_lookup_table_rva, name = entry.name_rva,
                        table = entry.import_address_table_rva;
    if (name == 0 && table == 0) break;
    auto module_name = StringAt(image, name, 255);
    if (!module_name) continue;
    ImportedModule module{std::move(*module_name), {}};
    const std::uint32_t names = lookup ? lookup : table;
    for (std::uint64_t n = 0; functions < max_functions; ++n) {
      const std::uint64_t thunk_rva = names + n * p;
      const auto thunk_at = thunk_rva <= 0xFFFFFFFFu ? image.RvaToOffset(static_cast<std::uint32_t>(thunk_rva), p) : std::nullopt;
      if (!thunk_at) break;
      const std::uint64_t thunk = p == 8 ? *file.Read<std::uint64_t>(*thunk_at) : *file.Read<std::uint32_t>(*thunk_at);
      if (thunk == 0) break;
      std::optional<std::string> function;
      // The top bit marks an ordinal: 0x80000011 in a 32-bit image gives "#17". Otherwise the
      // value is the RVA of a 16-bit hint with the name after it, hence the + 2.
      if (thunk & ordinal_flag) function = "#" + std::to_string(thunk & 0xFFFF);
      else function = StringAt(image, (thunk & 0x7FFFFFFF) + 2, 1024);
      // n still advances past an unreadable name, so later slots stay right: with 8-byte thunks, n
      // = 3 is table + 24.
      if (!function) continue;
      module.functions.push_back({std::move(*function), static_cast<std::uint32_t>(table + n * p)});
      ++functions;
    }
    modules.push_back(std::move(module));
  }
  return modules;
}

}  // namespace formdig
