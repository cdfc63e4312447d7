#include "image/pe_image.h"

#include <cerrno>

#include "platform/ascii.h"
#include "platform/last_error.h"
#include "platform/unicode.h"

namespace formdig {

namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;


// "#101" stands for the numbered resource 101, as resource functions take it.
std::optional<std::uint16_t> NumberedName(std::string_view name) {
  if (name.size() < 2 || name.size() > 6 || name[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::unique_ptr<PeImage> PeImage::Open(const std::string& path) {
  auto file = MappedFile::Open(path);
  return file ? Parse(std::move(file)) : nullptr;
}

std::unique_ptr<PeImage> PeImage::Parse(std::unique_ptr<MappedFile> file) {
  std::unique_ptr<PeImage> image(new PeImage(std::move(file)));
  if (!image->ParseHeaders()) {
    SetLastError(ENOEXEC);
    return nullptr;
  }
  return image;
}

bool PeImage::ParseHeaders() {
  const auto mz = bytes_.Read<std::uint16_t>(0);
  if (!mz || *mz != 0x5A4D) return false;
  const auto pe_offset = bytes_.Read<std::uint32_t>(0x3C);
  if (!pe_offset) return false;
  const auto signature = bytes_.Read<std::uint32_t>(*pe_offset);
  if (!signature || *signature != 0x00004550) return false;

  const std::uint64_t coff = std::uint64_t{*pe_offset} + 4;
  const auto section_count = bytes_.Read<std::uint16_t>(coff + 2);
  const auto stamp = bytes_.Read<std::uint32_t>(coff + 4);
  const auto optional_size = bytes_.Read<std::uint16_t>(coff + 16);
  if (!section_count || !stamp || !optional_size) return false;
  time_date_stamp_ = *stamp;

  const std::uint64_t optional = coff + 20;
  if (!bytes_.Contains(optional, *optional_size)) return false;
  const auto magic = bytes_.Read<std::uint16_t>(optional);
  if (!magic || (*magic != kMagicPe32 && *magic != kMagicPe32Plus)) return false;
  is64_ = *magic == kMagicPe32Plus;

  // The fixed fields end where the data directories begin; their count is
  // stored, but never trust it past the optional header's own size.
  const std::uint32_t directories_at = is64_ ? 112 : 96;
  if (*optional_size < directories_at) return false;
  const auto stated_count = bytes_.Read<std::uint32_t>(optional + directories_at - 4);
  if (!stated_count) return false;
  const std::uint32_t fitting = (*optional_size - directories_at) / 8;
  const std::uint32_t directory_count = std::min(*stated_count, fitting);
  if (directory_count > kResourceDirectoryIndex) {
    const std::uint64_t entry = optional + directories_at + 8 * kResourceDirectoryIndex;
    resource_rva_ = *bytes_.Read<std::uint32_t>(entry);
    resource_size_ = *bytes_.Read<std::uint32_t>(entry + 4);
  }

  const std::uint64_t table = optional + *optional_size;
  if (!bytes_.Contains(table, std::uint64_t{*section_count} * 40)) return false;
  sections_.reserve(*section_count);
  for (std::uint32_t i = 0; i < *section_count; ++i) {
    const std::uint64_t at = table + std::uint64_t{i} * 40;
    sections_.push_back(Section{*bytes_.Read<std::uint32_t>(at + 12), *bytes_.Read<std::uint32_t>(at + 8),
                                *bytes_.Read<std::uint32_t>(at + 16), *bytes_.Read<std::uint32_t>(at + 20)});
  }
  return true;
}

std::optional<std::uint64_t> PeImage::RvaToOffset(std::uint32_t rva, std::uint32_t length) const {
  for (const Section& s : sections_) {
    // Some linkers leave the virtual size 0; the raw size then stands for it.
    const std::uint32_t span = s.virtual_size ? s.virtual_size : s.raw_size;
    if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
    const std::uint64_t inside = rva - s.virtual_address;
    // Only bytes backed by the section's raw data are in the file.
    if (inside + length > s.raw_size) return std::nullopt;
    const std::uint64_t offset = std::uint64_t{s.raw_offset} + inside;
    if (!bytes_.Contains(offset, length)) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

// Offsets inside the resource tree count from the start of the resource
// directory, an RVA; each read maps its own range, so a tree spread over
// several sections still reads right.
std::optional<std::span<const std::uint8_t>> PeImage::ResourceBytes(std::uint32_t offset,
                                                                    std::uint32_t length) const {
  if (resource_rva_ == 0) return std::nullopt;
  const std::uint64_t rva = std::uint64_t{resource_rva_} + offset;
  if (rva > 0xFFFFFFFFu) return std::nullopt;
  const auto file_offset = RvaToOffset(static_cast<std::uint32_t>(rva), length);
  if (!file_offset) return std::nullopt;
  return bytes_.Bytes(*file_offset, length);
}

std::optional<std::vector<PeImage::DirectoryEntry>> PeImage::ReadDirectory(std::uint32_t offset) const {
  const auto header = ResourceBytes(offset, 16);
  if (!header) return std::nullopt;
  const ByteReader h(*header);
  const std::uint32_t count = std::uint32_t{*h.Read<std::uint16_t>(12)} + *h.Read<std::uint16_t>(14);
  if (offset > 0xFFFFFFFFu - 16) return std::nullopt;
  const auto table = ResourceBytes(offset + 16, count * 8);
  if (!table) return std::nullopt;
  const ByteReader t(*table);
  std::vector<DirectoryEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i)
    entries.push_back(DirectoryEntry{*t.Read<std::uint32_t>(i * 8), *t.Read<std::uint32_t>(i * 8 + 4)});
  return entries;
}

std::optional<std::uint32_t> PeImage::TypeDirectory(std::uint16_t type) const {
  const auto root = ReadDirectory(0);
  if (!root) return std::nullopt;
  for (const DirectoryEntry& e : *root)
    if (!(e.name & kHighBit) && e.name == type && (e.data & kHighBit)) return e.data & ~kHighBit;
  return std::nullopt;
}

std::optional<std::string> PeImage::EntryName(const DirectoryEntry& entry) const {
  if (!(entry.name & kHighBit)) return "#" + std::to_string(entry.name & 0xFFFF);
  const std::uint32_t at = entry.name & ~kHighBit;
  const auto length_bytes = ResourceBytes(at, 2);
  if (!length_bytes) return std::nullopt;
  const std::uint16_t length = *ByteReader(*length_bytes).Read<std::uint16_t>(0);
  const auto text = ResourceBytes(at + 2, std::uint32_t{length} * 2);
  if (!text) return std::nullopt;
  const ByteReader r(*text);
  std::u16string units(length, u'\0');
  for (std::uint32_t i = 0; i < length; ++i) units[i] = static_cast<char16_t>(*r.Read<std::uint16_t>(i * 2));
  return Utf16ToUtf8(units);
}

// A name entry leads to a language directory; its first entry must be a data
// entry, whose RVA and size locate the bytes. A tree that loops back on
// itself ends here too: only these three levels are ever walked.
std::optional<std::span<const std::uint8_t>> PeImage::FirstLanguageData(const DirectoryEntry& name_entry) const {
  if (!(name_entry.data & kHighBit)) return std::nullopt;
  const auto languages = ReadDirectory(name_entry.data & ~kHighBit);
  if (!languages || languages->empty()) return std::nullopt;
  const DirectoryEntry& first = languages->front();
  if (first.data & kHighBit) return std::nullopt;
  const auto data_entry = ResourceBytes(first.data, 16);
  if (!data_entry) return std::nullopt;
  const ByteReader d(*data_entry);
  const std::uint32_t rva = *d.Read<std::uint32_t>(0);
  const std::uint32_t size = *d.Read<std::uint32_t>(4);
  const auto offset = RvaToOffset(rva, size);
  if (!offset) return std::nullopt;
  return bytes_.Bytes(*offset, size);
}

const PeImage::TypeIndex& PeImage::Index(std::uint16_t type) const {
  const auto cached = indexes_.find(type);
  if (cached != indexes_.end()) return cached->second;
  TypeIndex& index = indexes_[type];
  const auto type_directory = TypeDirectory(type);
  const auto entries = type_directory ? ReadDirectory(*type_directory) : std::nullopt;
  if (!entries) return index;
  for (const DirectoryEntry& e : *entries) {
    auto name = EntryName(e);
    const auto data = name ? FirstLanguageData(e) : std::nullopt;
    if (!data) continue;
    // A name listed twice finds its first entry.
    index.by_name.emplace(UpperAscii(*name), *data);
    index.names.push_back(std::move(*name));
  }
  return index;
}

std::vector<std::string> PeImage::ResourceNames(std::uint16_t type) const { return Index(type).names; }

std::optional<std::span<const std::uint8_t>> PeImage::FindResource(std::uint16_t type,
                                                                   std::string_view name) const {
  const TypeIndex& index = Index(type);
  std::string key = UpperAscii(std::string(name));
  // "#0101" names the same resource as "#101".
  if (const auto number = NumberedName(name)) key = "#" + std::to_string(*number);
  const auto found = index.by_name.find(key);
  if (found != index.by_name.end()) return found->second;
  SetLastError(ENOENT);
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> PeImage::FirstResource(std::uint16_t type) const {
  const auto type_directory = TypeDirectory(type);
  const auto entries = type_directory ? ReadDirectory(*type_directory) : std::nullopt;
  if (entries && !entries->empty()) {
    if (auto data = FirstLanguageData(entries->front())) return data;
  }
  SetLastError(ENOENT);
  return std::nullopt;
}

}  // namespace formdig
