#include "image/pe_image.h"

#include <cerrno>

#include "image/packer_signatures.h"
#include "image/upx_unpacker.h"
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

std::unique_ptr<PeImage> PeImage::ParseUnpacked(std::unique_ptr<MappedFile> file) {
  std::unique_ptr<PeImage> image(new PeImage(std::move(file)));
  if (!image->ParseHeaders()) {
    SetLastError(ENOEXEC);
    return nullptr;
  }
  return image;
}

std::unique_ptr<PeImage> PeImage::Parse(std::unique_ptr<MappedFile> file) {
  std::unique_ptr<PeImage> image(new PeImage(std::move(file)));
  if (!image->ParseHeaders()) {
    SetLastError(ENOEXEC);
    return nullptr;
  }
  image->Unpack();
  return image;
}

UnpackSettings& GlobalUnpackSettings() {
  static UnpackSettings settings;
  return settings;
}

bool PeImage::Emulate() {
  const UnpackSettings& settings = GlobalUnpackSettings();
  if (!settings.emulation || !settings.emulator) return false;
  EmulatedProgram program = settings.emulator(*this);
  if (!program.error.empty()) {
    packing_.detail = "emulating its unpacker failed: " + program.error;
    return true;
  }
  // The dump still carries the packer's sections: read as it stands.
  auto image = ParseUnpacked(MappedFile::FromBytes(std::move(program.image)));
  if (!image) {
    packing_.detail = "emulating its unpacker gave no image";
    return true;
  }
  packing_.unpacked = true;
  packing_.emulated = true;
  packing_.detail = program.report;
  unpacked_ = std::move(image);
  return true;
}

void PeImage::Unpack() {
  UpxOutcome upx = UnpackUpx(*this);
  if (!upx.found) {
    packing_.packer = OtherPackerName(*this);
    // Protectors fight emulators (exceptions, timing, virtual machines):
    // their stubs are not run.
    const std::string& p = packing_.packer;
    if (!p.empty() && p != "Themida" && p != "VMProtect" && p != "Enigma") Emulate();
    return;
  }
  packing_.packer = "UPX";
  if (GlobalUnpackSettings().emulate_upx && Emulate()) return;
  if (!upx.error.empty()) {
    packing_.detail = upx.error;
    return;
  }
  packing_.unpacked = true;
  packing_.detail = upx.method;
  unpacked_ = FromResourceSection(BuildResourceSection(upx.resources, upx.resource_rva), upx.resource_rva, is64_,
                                  upx.time_stamp);
  time_date_stamp_ = upx.time_stamp;
}

std::unique_ptr<PeImage> PeImage::FromResourceSection(std::string section, std::uint32_t rva, bool is64,
                                                      std::uint32_t time_stamp) {
  std::vector<std::uint8_t> bytes(section.begin(), section.end());
  const auto size = static_cast<std::uint32_t>(bytes.size());
  std::unique_ptr<PeImage> image(new PeImage(MappedFile::FromBytes(std::move(bytes))));
  image->is64_ = is64;
  image->time_date_stamp_ = time_stamp;
  image->resource_rva_ = rva;
  image->resource_size_ = size;
  image->sections_.push_back(SectionHeader{".rsrc", rva, size, size, 0, 0x40000040});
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
  machine_ = bytes_.Read<std::uint16_t>(coff).value_or(0);
  const auto section_count = bytes_.Read<std::uint16_t>(coff + 2);
  const auto stamp = bytes_.Read<std::uint32_t>(coff + 4);
  const auto optional_size = bytes_.Read<std::uint16_t>(coff + 16);
  if (!section_count || !stamp || !optional_size) return false;
  characteristics_ = bytes_.Read<std::uint16_t>(coff + 18).value_or(0);
  time_date_stamp_ = *stamp;

  const std::uint64_t optional = coff + 20;
  if (!bytes_.Contains(optional, *optional_size)) return false;
  const auto magic = bytes_.Read<std::uint16_t>(optional);
  if (!magic || (*magic != kMagicPe32 && *magic != kMagicPe32Plus)) return false;
  is64_ = *magic == kMagicPe32Plus;
  if (*optional_size >= 32) {
    entry_point_ = *bytes_.Read<std::uint32_t>(optional + 16);
    image_base_ = is64_ ? *bytes_.Read<std::uint64_t>(optional + 24) : *bytes_.Read<std::uint32_t>(optional + 28);
  }

  // The fixed fields end where the data directories begin; their count is
  // stored, but never trust it past the optional header's own size.
  const std::uint32_t directories_at = is64_ ? 112 : 96;
  if (*optional_size < directories_at) return false;
  const auto stated_count = bytes_.Read<std::uint32_t>(optional + directories_at - 4);
  if (!stated_count) return false;
  const std::uint32_t fitting = (*optional_size - directories_at) / 8;
  const std::uint32_t directory_count = std::min(*stated_count, fitting);
  for (std::uint32_t i = 0; i < directory_count; ++i) {
    const std::uint64_t entry = optional + directories_at + 8 * i;
    directories_.push_back({*bytes_.Read<std::uint32_t>(entry), *bytes_.Read<std::uint32_t>(entry + 4)});
  }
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
    const auto name = *bytes_.Bytes(at, 8);
    std::string text(name.begin(), name.end());
    text.resize(text.find('\0') == std::string::npos ? 8 : text.find('\0'));
    sections_.push_back(SectionHeader{std::move(text), *bytes_.Read<std::uint32_t>(at + 12),
                                      *bytes_.Read<std::uint32_t>(at + 8), *bytes_.Read<std::uint32_t>(at + 16),
                                      *bytes_.Read<std::uint32_t>(at + 20), *bytes_.Read<std::uint32_t>(at + 36)});
  }
  return true;
}

std::optional<std::uint64_t> PeImage::RvaToOffset(std::uint32_t rva, std::uint32_t length) const {
  for (const SectionHeader& s : sections_) {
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

std::optional<ResourceId> PeImage::EntryId(const DirectoryEntry& entry) const {
  ResourceId id;
  if (!(entry.name & kHighBit)) {
    id.number = static_cast<std::uint16_t>(entry.name & 0xFFFF);
    return id;
  }
  const std::uint32_t at = entry.name & ~kHighBit;
  const auto length_bytes = ResourceBytes(at, 2);
  if (!length_bytes) return std::nullopt;
  const std::uint16_t length = *ByteReader(*length_bytes).Read<std::uint16_t>(0);
  const auto text = ResourceBytes(at + 2, std::uint32_t{length} * 2);
  if (!text) return std::nullopt;
  const ByteReader r(*text);
  id.named = true;
  id.name.resize(length);
  for (std::uint32_t i = 0; i < length; ++i) id.name[i] = static_cast<char16_t>(*r.Read<std::uint16_t>(i * 2));
  return id;
}

std::optional<std::string> PeImage::EntryName(const DirectoryEntry& entry) const {
  const auto id = EntryId(entry);
  if (!id) return std::nullopt;
  return id->named ? Utf16ToUtf8(id->name) : "#" + std::to_string(id->number);
}

std::vector<ResourceLeaf> PeImage::ResourceLeaves() const {
  constexpr std::size_t kEntryBudget = 65536;
  std::vector<ResourceLeaf> leaves;
  std::size_t budget = kEntryBudget;
  // Exactly three levels: types and names lead to directories, languages to
  // data entries; a loop in the tree cannot go deeper than that.
  auto subdirectory = [&](const DirectoryEntry& e) -> std::optional<std::vector<DirectoryEntry>> {
    if (!(e.data & kHighBit)) return std::nullopt;
    auto entries = ReadDirectory(e.data & ~kHighBit);
    if (!entries || entries->size() > budget) return std::nullopt;
    budget -= entries->size();
    return entries;
  };
  const auto root = ReadDirectory(0);
  if (!root || root->size() > budget) return leaves;
  budget -= root->size();
  for (const DirectoryEntry& type_entry : *root) {
    const auto type = EntryId(type_entry);
    const auto names = subdirectory(type_entry);
    if (!type || !names) continue;
    for (const DirectoryEntry& name_entry : *names) {
      const auto name = EntryId(name_entry);
      const auto languages = subdirectory(name_entry);
      if (!name || !languages) continue;
      for (const DirectoryEntry& language : *languages) {
        if (language.data & kHighBit) continue;
        const auto data_entry = ResourceBytes(language.data, 16);
        if (!data_entry) continue;
        const ByteReader d(*data_entry);
        leaves.push_back(ResourceLeaf{*type, *name, static_cast<std::uint16_t>(language.name & 0xFFFF),
                                      *d.Read<std::uint32_t>(0), *d.Read<std::uint32_t>(4), *d.Read<std::uint32_t>(8)});
      }
    }
  }
  return leaves;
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

std::vector<std::string> PeImage::ResourceNames(std::uint16_t type) const {
  if (unpacked_) return unpacked_->ResourceNames(type);
  return Index(type).names;
}

std::optional<std::span<const std::uint8_t>> PeImage::FindResource(std::uint16_t type,
                                                                   std::string_view name) const {
  if (unpacked_) return unpacked_->FindResource(type, name);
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
  if (unpacked_) return unpacked_->FirstResource(type);
  const auto type_directory = TypeDirectory(type);
  const auto entries = type_directory ? ReadDirectory(*type_directory) : std::nullopt;
  if (entries && !entries->empty()) {
    if (auto data = FirstLanguageData(entries->front())) return data;
  }
  SetLastError(ENOENT);
  return std::nullopt;
}

}  // namespace formdig
