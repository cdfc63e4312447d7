/*
 * Picks the program's main icon and version record out of its resource tree and lays them out
 * again as the bytes of a .res file, with the icon as an .ico file besides. One pass over the
 * group icon's entries feeds both: an icon that is found is appended to the .res at once, while
 * its directory entry and image are gathered for the .ico, whose offsets can be set only when the
 * number of icons kept is known. AppendEntry frames each .res entry, with its type and name from
 * AppendId, and leaves the output at a multiple of 4 for the next.
 */
#include "project/program_resources.h"

#include <optional>

#include "platform/ascii.h"
#include "platform/byte_writer.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

constexpr std::uint16_t kMoveable = 0x0010, kPure = 0x0020, kDiscardable = 0x1000;

// A type or name in a resource file's header: 0xFFFF and the number, or the
// name in UTF-16 with a terminating zero.
void AppendId(std::string& out, const std::string& name) {
  // At most five digits reach stoul, so it cannot overflow; "#70000" passes the digit test but not
  // the limit and is written as text.
  if (name.size() > 1 && name.size() <= 6 && name[0] == '#' &&
      name.find_first_not_of("0123456789", 1) == std::string::npos && std::stoul(name.substr(1)) <= 0xFFFF) {
    AppendLe(out, 0xFFFF, 2);
    AppendLe(out, std::stoul(name.substr(1)), 2);
    return;
  }
  for (const char16_t unit : Utf8ToUtf16(UpperAscii(name))) AppendLe(out, unit, 2);
  AppendLe(out, 0, 2);
}

// One entry: DataSize, HeaderSize, TYPE, NAME (the header aligned to 4),
// DataVersion, MemoryFlags, LanguageId, Version, Characteristics; then the
// data, aligned to 4.
void AppendEntry(std::string& out, std::uint16_t type, const std::string& name, std::uint16_t language,
                 std::uint16_t flags, std::string_view data) {
  // Built apart because its size is written before it and the 8 bytes of the two sizes count
  // toward the alignment: for "MAINICON" the two ids take 4 + 18 bytes, with the sizes 30, so 2
  // zero bytes follow.
  std::string header;
  AppendId(header, "#" + std::to_string(type));
  AppendId(header, name);
  while ((header.size() + 8) % 4) header += '\0';
  AppendLe(header, 0, 4);         // data version
  AppendLe(header, flags, 2);
  AppendLe(header, language, 2);
  AppendLe(header, 0, 4);         // version
  AppendLe(header, 0, 4);         // characteristics
  AppendLe(out, data.size(), 4);
  AppendLe(out, header.size() + 8, 4);
  out += header;
  out += data;
  while (out.size() % 4) out += '\0';
}

std::string_view View(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint16_t LanguageOf(const ResourceTree& tree, std::uint16_t type, const std::string& name) {
  for (const ResourceType& t : tree.types) {
    if (t.id.named || t.id.number != type) continue;
    for (const ResourceName& n : t.names)
      if (!n.languages.empty() && SameTextAscii(n.id.Text(), name)) return n.languages.front().id.number;
  }
  return 0x0409;
}

}  // namespace

ProgramResources ReadProgramResources(const LoadedProgram& image) {
  ProgramResources result;
  const ResourceTree& leaves = image.Resources();
  std::string res;
  AppendEntry(res, 0, "#0", 0, 0, "");  // the empty first entry every .res file starts with
  // The entry is 32 bytes already: 8 for the sizes, 4 for each of the two ids, 16 for the fixed
  // fields.
  res.resize(32);
  // The icon: GRPICONDIR (reserved, type 1, count), then 14-byte entries
  // whose last field names an RT_ICON resource by number.
  const auto groups = image.ResourceNames(RT_GROUP_ICON);
  std::string group_name;
  for (const std::string& name : groups)
    if (SameTextAscii(name, "MAINICON")) group_name = name;
  if (group_name.empty() && !groups.empty()) group_name = groups.front();
  if (const auto group = group_name.empty() ? std::nullopt : image.FindResource(RT_GROUP_ICON, group_name)) {
    const ByteReader r(*group);
    const auto type = r.Read<std::uint16_t>(2);
    const auto count = r.Read<std::uint16_t>(4);
    std::string new_group = std::string(View(*group).substr(0, 6));
    std::string directory, images;
    std::vector<std::uint32_t> sizes;
    std::uint16_t kept = 0;
    // An optional without a value equals no number, so a group too short for its type yields no
    // icons.
    for (std::uint32_t i = 0; type == 1 && count && i < *count; ++i) {
      const auto entry = r.Bytes(6 + 14 * std::uint64_t{i}, 14);
      if (!entry) break;
      const ByteReader e(*entry);
      const std::string icon_name = "#" + std::to_string(*e.Read<std::uint16_t>(12));
      const auto icon = image.FindResource(RT_ICON, icon_name);
      if (!icon) continue;
      AppendEntry(res, RT_ICON, icon_name, LanguageOf(leaves, RT_ICON, icon_name), kMoveable | kDiscardable, View(*icon));
      new_group += View(*entry).substr(0, 8);
      AppendLe(new_group, icon->size(), 4);
      new_group += View(*entry).substr(12, 2);
      // The .ico entry: the same first 8 bytes, the size, the offset.
      directory += View(*entry).substr(0, 8);
      AppendLe(directory, icon->size(), 4);
      directory += std::string(4, '\0');
      images += View(*icon);
      sizes.push_back(static_cast<std::uint32_t>(icon->size()));
      ++kept;
    }
    if (kept > 0) {
      // The count copied from the group may include icons left out, so it gives way to the number
      // kept.
      PutLe(new_group, 4, kept, 2);
      AppendEntry(res, RT_GROUP_ICON, group_name, LanguageOf(leaves, RT_GROUP_ICON, group_name),
                  kMoveable | kPure | kDiscardable, new_group);
      std::string ico;
      AppendLe(ico, 0, 2);
      AppendLe(ico, 1, 2);
      AppendLe(ico, kept, 2);
      // Two icons of 744 and 296 bytes: the images start at 6 + 32 = 38, so the offsets are 38 and
      // 782.
      std::uint32_t offset = 6 + 16u * kept;
      for (std::uint16_t i = 0; i < kept; ++i) {
        PutLe(directory, 16u * i + 12, offset, 4);
        offset += sizes[i];
      }
      result.ico = ico + directory + images;
      result.icon_name = group_name;
    }
  }
  if (const auto version = image.FirstResource(RT_VERSION)) {
    const auto names = image.ResourceNames(RT_VERSION);
    const std::string name = names.empty() ? "#1" : names.front();
    AppendEntry(res, RT_VERSION, name, LanguageOf(leaves, RT_VERSION, name), kMoveable | kPure, View(*version));
  }
  result.res = std::move(res);
  return result;
}

}  // namespace formdig
