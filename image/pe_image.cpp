#include "image/pe_image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace formdig {

namespace {

// Offsets inside the resource tree count from the start of the resource
// directory, an RVA; each read maps its own range, so a tree spread over
// several sections still reads right. Exactly three levels are walked
// (types and names lead to directories, languages to data entries), so a
// tree that loops back on itself ends there too.
class TreeReader {
 public:
  TreeReader(const PeImage& image, bool whole) : image_(image), whole_(whole) {}

  std::optional<ResourceTree> Read() {
    ResourceTree tree;
    const auto root = Directory(0, tree.root);
    if (!root) return std::nullopt;
    for (const auto& [type_id, type_data] : *root) {
      ResourceType type{type_id, {}, {}};
      const auto names = Subdirectory(type_data, type.header, "a type entry without a directory");
      if (!names) {
        if (whole_) return std::nullopt;
        continue;
      }
      type.names.reserve(names->size());
      for (const auto& [name_id, name_data] : *names) {
        ResourceName name{name_id, {}, {}};
        const auto languages = Subdirectory(name_data, name.header, "a name entry without a directory");
        if (!languages) {
          if (whole_) return std::nullopt;
          continue;
        }
        for (const auto& [language_id, entry] : *languages) {
          auto language = entry & kResourceHighBit ? Fail("a language entry with a directory") : Data(language_id, entry);
          if (language) {
            name.languages.push_back(std::move(*language));
          } else if (whole_) {
            return std::nullopt;
          }
        }
        type.names.push_back(std::move(name));
      }
      tree.types.push_back(std::move(type));
    }
    return tree;
  }

  const std::string& error() const { return error_; }
  // What the first part that could not be read was; empty when none.
  const std::string& detail() const { return detail_; }

 private:
  using Entries = std::vector<std::pair<ResourceId, std::uint32_t>>;

  std::nullopt_t Fail(const std::string& what) {
    if (error_.empty()) {
      error_ = "its resource directory is damaged: " + what;
      detail_ = what;
    }
    return std::nullopt;
  }

  std::optional<std::span<const std::uint8_t>> Bytes(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t rva = std::uint64_t{image_.ResourceDirectoryRva()} + offset;
    if (rva > 0xFFFFFFFFu || length > 0xFFFFFFFFu) return std::nullopt;
    if (length == 0) return std::span<const std::uint8_t>();  // a directory of no entries, at the section's end
    const auto at = image_.RvaToOffset(static_cast<std::uint32_t>(rva), static_cast<std::uint32_t>(length));
    return at ? image_.FileBytes().Bytes(*at, length) : std::nullopt;
  }

  template <class T>
  std::optional<T> Record(std::uint64_t offset) const {
    const auto bytes = Bytes(offset, sizeof(T));
    return bytes ? ByteReader(*bytes).View<T>(0) : std::nullopt;
  }

  // The high bit marks a subdirectory and is not part of the offset: 0x80000030 leads to the
  // directory at 0x30.
  std::optional<Entries> Subdirectory(std::uint32_t data, DirectoryHeader& header, const char* what) {
    if (!(data & kResourceHighBit)) return Fail(what);
    return Directory(data & ~kResourceHighBit, header);
  }

  std::optional<Entries> Directory(std::uint32_t offset, DirectoryHeader& header) {
    const auto table = Record<ResourceDirectoryTable>(offset);
    if (!table) return Fail("a directory lies outside the file");
    header = {table->characteristics, table->time_date_stamp, table->major_version, table->minor_version};
    const std::uint32_t count = std::uint32_t{table->number_of_name_entries} + table->number_of_id_entries;
    // The budget is shared by the whole walk, not renewed for each directory, and is charged
    // before the entries are read or room is reserved. The limit of three levels alone would not
    // bound the work, since many entries may point to the same large directory.
    if (count > budget_) return Fail("too many entries");
    budget_ -= count;
    const auto bytes = Bytes(std::uint64_t{offset} + sizeof(ResourceDirectoryTable), std::uint64_t{count} * 8);
    if (!bytes) return Fail("a directory's entries lie outside the file");
    const ByteReader entries(*bytes);
    Entries result;
    result.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      // The whole range of count entries was obtained above, so this view cannot run past it.
      const auto entry = *entries.View<ResourceDirectoryEntry>(8 * std::uint64_t{i});
      auto id = Id(entry.name);
      if (!id) {
        if (whole_) return std::nullopt;
        continue;
      }
      result.emplace_back(std::move(*id), entry.offset);
    }
    return result;
  }

  // A numbered id keeps its low 16 bits. Otherwise the offset leads to a 16-bit count of UTF-16
  // units followed by the units: a count of 5 at 0x200 takes ten bytes from 0x202.
  std::optional<ResourceId> Id(std::uint32_t name) {
    ResourceId id;
    if (!(name & kResourceHighBit)) {
      id.number = static_cast<std::uint16_t>(name & 0xFFFF);
      return id;
    }
    const std::uint32_t at = name & ~kResourceHighBit;
    const auto length = Record<le16>(at);
    const auto text = length ? Bytes(std::uint64_t{at} + 2, std::uint64_t{*length} * 2) : std::nullopt;
    if (!text) return Fail("a name lies outside the file");
    const ByteReader units(*text);
    id.named = true;
    id.name.resize(*length);
    for (std::uint32_t u = 0; u < *length; ++u) id.name[u] = static_cast<char16_t>(*units.Read<std::uint16_t>(2 * u));
    return id;
  }

  std::optional<ResourceLanguage> Data(const ResourceId& id, std::uint32_t offset) {
    const auto entry = Record<ResourceDataEntry>(offset);
    if (!entry) return Fail("a data entry lies outside the file");
    ResourceLanguage language;
    language.id = id;
    language.rva = entry->data_rva;
    language.size = entry->data_size;
    language.code_page = entry->code_page;
    language.reserved = entry->reserved;
    language.read_at = ResourceLanguage::ReadPlace{offset, language.size};
    if (language.size == 0)
      language.data = std::span<const std::uint8_t>();  // no bytes, wherever they would start (a section's end)
    else if (const auto at = image_.RvaToOffset(language.rva, language.size))
      language.data = image_.FileBytes().Bytes(*at, language.size);
    if (!language.data) {
      Fail("the data of a resource lies outside the file");
      if (whole_) return std::nullopt;
    }
    return language;
  }

  static constexpr std::size_t kEntryBudget = 65536;
  const PeImage& image_;
  bool whole_;
  std::string error_;
  std::string detail_;
  std::size_t budget_ = kEntryBudget;
};

// A form's text starts with its root object's line.
bool LooksLikeFormText(std::span<const std::uint8_t> bytes) {
  std::size_t at = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) ++at;
  for (const std::string_view word : {"object ", "inherited ", "inline "}) {
    if (bytes.size() - at < word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i)
      same = std::tolower(bytes[at + i]) == word[i];
    if (same) return true;
  }
  return false;
}

Failure NotAnImage(std::span<const std::uint8_t> bytes) {
  const FailureKind kind = HasPeSignature(bytes)      ? FailureKind::DamagedHeaders
                           : LooksLikeFormText(bytes) ? FailureKind::TextForm
                                                      : FailureKind::NotAProgram;
  return {ENOEXEC, "not a PE image, or its headers are damaged", kind};
}

}  // namespace

Expected<std::unique_ptr<PeImage>> PeImage::Open(const std::string& path) {
  auto file = MappedFile::Open(path);
  if (!file) return file.error();
  return Parse(std::move(*file));
}

Expected<std::unique_ptr<PeImage>> PeImage::Parse(std::unique_ptr<MappedFile> file) {
  std::unique_ptr<PeImage> image(new PeImage(std::move(file)));
  if (!image->ParseHeaders()) return NotAnImage(image->bytes_.Bytes(0, image->bytes_.size()).value_or(std::span<const std::uint8_t>()));
  std::uint64_t needed = 0;
  // A section without raw data (uninitialised data) names no place in
  // the file, whatever its pointer says.
  for (const SectionHeader& s : image->sections_)
    if (s.raw_size) needed = std::max(needed, std::uint64_t{s.raw_offset} + s.raw_size);
  if (needed > image->bytes_.size()) image->damage_ = {ImageDamage::CutShort, needed, ""};
  if (image->resource_rva_) {
    TreeReader reader(*image, false);
    if (auto tree = reader.Read()) image->tree_ = std::move(*tree);
    if (!reader.detail().empty() && image->damage_.kind == ImageDamage::None)
      image->damage_ = {ImageDamage::ResourceDirectory, 0, reader.detail()};
  }
  image->index_ = ResourceIndex(image->tree_);
  return image;
}

// Copies out what ReadPeHeaders has checked. The views below are dereferenced without a test
// because the directory count is already bounded by the optional header and the section table by
// the file. It appends to its vectors, so it is to run once per image.
bool PeImage::ParseHeaders() {
  const auto headers = ReadPeHeaders(bytes_);
  if (!headers) return false;
  headers_ = *headers;
  machine_ = headers_.file.machine;
  characteristics_ = headers_.file.characteristics;
  time_date_stamp_ = headers_.file.time_date_stamp;
  is64_ = headers_.is64;
  entry_point_ = headers_.entry_point;
  image_base_ = headers_.image_base;
  for (std::uint32_t i = 0; i < headers_.directory_count; ++i) {
    const auto entry = *bytes_.View<DataDirectoryEntry>(headers_.Directory(i));
    directories_.push_back({entry.rva, entry.size});
  }
  // This has to follow the loop above, as Directory() looks in directories_. A result of 0 means
  // there are no resources, and both tree reads are then skipped.
  resource_rva_ = Directory(kResourceDirectory).rva;
  const std::uint16_t count = headers_.file.number_of_sections;
  sections_.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto s = *bytes_.View<CoffSection>(headers_.Section(i));
    sections_.push_back(SectionHeader{s.Name(), s.virtual_address, s.virtual_size, s.size_of_raw_data,
                                      s.pointer_to_raw_data, s.characteristics});
  }
  return true;
}

// The first section that spans rva decides; later ones are not tried if it lacks the bytes. Take a
// section at 0x1000 with virtual size 0x1000, raw size 0x200 and raw offset 0x400: 0x20 bytes at
// 0x1010 are found at 0x410, but 0x20 bytes at 0x11F0 would end at 0x210 inside the section, past
// its raw data, and give nullopt.
std::optional<std::uint64_t> PeImage::RvaToOffset(std::uint32_t rva, std::uint32_t length) const {
  for (const SectionHeader& s : sections_) {
    // Some linkers leave the virtual size 0; the raw size then stands for it.
    const std::uint32_t span = s.virtual_size ? s.virtual_size : s.raw_size;
    // The first test keeps the unsigned subtraction from wrapping, and comparing the difference
    // avoids the overflow that virtual_address + span could have.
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

// Reads the file afresh instead of copying tree_, from which unreadable entries may have been left
// out without notice. An image with no resource directory gives an empty tree, not a failure.
Expected<ResourceTree> PeImage::ReadWholeResourceTree() const {
  if (resource_rva_ == 0) return ResourceTree{};
  TreeReader reader(*this, true);
  auto tree = reader.Read();
  if (!tree) return Failure{EINVAL, reader.error()};
  return std::move(*tree);
}

// Looks no further than the two signatures, so an image that ReadPeHeaders refuses may still pass.
// If the DOS header points past the end, the read gives an empty optional, which compares unequal
// to the signature.
bool HasPeSignature(std::span<const std::uint8_t> bytes) {
  const ByteReader reader(bytes);
  const auto dos = reader.View<DosHeader>(0);
  return dos && dos->magic == kDosMagic && reader.Read<std::uint32_t>(dos->pe_offset) == kPeSignature;
}

}  // namespace formdig
