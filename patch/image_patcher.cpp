#include "patch/image_patcher.h"

#include "patch/resource_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "image/pe_image.h"
#include "platform/byte_writer.h"

namespace formdig {

namespace {

// Used for an added section; a section rebuilt in place keeps the flags its header had.
constexpr std::uint32_t kResourceFlags = kSectionInitialisedReadable;

std::uint64_t Align(std::uint64_t value, std::uint64_t to) { return AlignUp(value, to); }

// Header records of the image being rewritten, through the bounds-checked
// reader: a record past the end reads as zeros.
template <class T>
T Get(const std::string& b, std::uint64_t at) {
  if (auto record = ByteReader(AsBytes(b)).View<T>(at)) return *record;
  T zero;
  std::memset(&zero, 0, sizeof zero);
  return zero;
}
std::uint32_t Get32(const std::string& b, std::uint64_t at) { return Get<le32>(b, at); }

using Section = FileSection;

// The file offset of size bytes at rva, where the section whose addresses
// hold rva (the first, as the image reader takes it) has them all in its
// raw data.
std::optional<std::uint64_t> FileOffset(const std::vector<Section>& sections, std::uint32_t rva, std::uint64_t size) {
  for (const Section& s : sections) {
    const std::uint32_t span = s.virtual_size ? s.virtual_size : s.raw_size;
    if (rva < s.va || rva - s.va >= span) continue;
    if (std::uint64_t{rva - s.va} + size > s.raw_size) return std::nullopt;
    return std::uint64_t{s.raw_offset} + (rva - s.va);
  }
  return std::nullopt;
}

// Whether the file's resource tree reads back as the tree: the same
// entries in the same order, each with the data given.
bool ReadsAsGiven(const std::string& file, const ResourceTree& tree) {
  const auto image = PeImage::Parse(MappedFile::FromBytes(std::vector<std::uint8_t>(file.begin(), file.end())));
  if (!image) return false;
  const auto read = (*image)->ReadWholeResourceTree();
  if (!read || read->types.size() != tree.types.size()) return false;
  for (std::size_t t = 0; t < tree.types.size(); ++t) {
    const ResourceType &a = read->types[t], &b = tree.types[t];
    if (!(a.id == b.id) || a.names.size() != b.names.size()) return false;
    for (std::size_t n = 0; n < b.names.size(); ++n) {
      const ResourceName &x = a.names[n], &y = b.names[n];
      if (!(x.id == y.id) || x.languages.size() != y.languages.size()) return false;
      for (std::size_t l = 0; l < y.languages.size(); ++l)
        if (!(x.languages[l].id == y.languages[l].id) || x.languages[l].Text() != y.languages[l].Text()) return false;
    }
  }
  return true;
}

// The file with each changed datum written over its old bytes (the rest
// of them zeroed) and its data entry's size set, when no entry was added
// and none grew; nullopt when the tree must be rebuilt. changed tells
// whether any datum differs from the file's.
// Nothing before headers_end (the section table's end) is written.
std::optional<std::string> DataWrittenInPlace(const std::string& original, const ResourceTree& tree,
                                              std::uint32_t tree_rva, const std::vector<Section>& sections,
                                              std::uint64_t headers_end, bool& changed) {
  struct Datum {
    const ResourceLanguage* language;
    std::uint64_t at;     // the old data in the file
    std::uint64_t entry;  // its data entry in the file
  };
  std::vector<Datum> data;
  for (const ResourceType& t : tree.types)
    for (const ResourceName& n : t.names)
      for (const ResourceLanguage& language : n.languages) {
        if (!language.read_at || !language.data || tree_rva == 0) return std::nullopt;
        const auto at = FileOffset(sections, language.rva, language.read_at->size);
        const std::uint64_t entry_rva = std::uint64_t{tree_rva} + language.read_at->entry;
        const auto entry = entry_rva <= UINT32_MAX
                               ? FileOffset(sections, static_cast<std::uint32_t>(entry_rva), sizeof(ResourceDataEntry))
                               : std::nullopt;
        if (!at || !entry) return std::nullopt;
        data.push_back({&language, *at, *entry});
      }
  // Data that overlap one another, or a data entry, are written in place
  // only when none of them changes, or when they all start at one place
  // and change alike; the intervals of data and entries, in file order.
  struct Span {
    std::uint64_t begin, end;
    std::size_t datum;
    bool entry;
  };
  std::vector<Span> spans;
  std::vector<bool> differs(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const Datum& d = data[i];
    const std::uint32_t old_size = d.language->read_at->size;
    differs[i] = d.language->Text() != std::string_view(original).substr(d.at, old_size);
    if (differs[i] && d.language->Text().size() > old_size) return std::nullopt;
    // The headers and the section table are never written over.
    if (differs[i] && (d.at < headers_end || d.entry < headers_end)) return std::nullopt;
    spans.push_back({d.at, d.at + old_size, i, false});
    spans.push_back({d.entry, d.entry + sizeof(ResourceDataEntry), i, true});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t first = 0; first < spans.size();) {
    std::size_t last = first + 1;
    std::uint64_t end = spans[first].end;
    while (last < spans.size() && spans[last].begin < end) end = std::max(end, spans[last++].end);
    bool any_change = false, entry = false, one_place = true, alike = true;
    for (std::size_t k = first; k < last; ++k) {
      const Span& s = spans[k];
      any_change = any_change || differs[s.datum];
      entry = entry || s.entry;
      one_place = one_place && s.begin == spans[first].begin;
      alike = alike && data[s.datum].language->Text() == data[spans[first].datum].language->Text();
    }
    if (last - first > 1 && any_change && (entry || !one_place || !alike)) return std::nullopt;
    first = last;
  }
  std::string b = original;
  changed = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!differs[i]) continue;
    const Datum& d = data[i];
    const std::string_view now = d.language->Text();
    const std::uint32_t old_size = d.language->read_at->size;
    changed = true;
    b.replace(d.at, now.size(), now);
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(d.at + now.size()),
              b.begin() + static_cast<std::ptrdiff_t>(d.at + old_size), '\0');
    PutLe(b, d.entry + offsetof(ResourceDataEntry, data_size), now.size(), 4);
  }
  // Data may lie over the directory's own tables and names: what no longer
  // reads as given is rebuilt instead.
  if (changed && !ReadsAsGiven(b, tree)) return std::nullopt;
  return b;
}

// Zeroes the certificate's directory entry, since any change breaks the
// signature, and sets dropped. Returns where the certificate begins when it ends
// the file after the raw data (the file is cut there), else the file's size.
std::uint64_t DropCertificate(std::string& b, const PeHeaderLayout& l, std::uint64_t raw_end,
                              bool& dropped) {
  if (l.directory_count <= kCertificateDirectory) return b.size();
  const std::size_t d = l.Directory(kCertificateDirectory);
  const auto certificate = Get<DataDirectoryEntry>(b, d);
  const std::uint32_t at = certificate.rva, size = certificate.size;
  if (!at && !size) return b.size();
  PutView(b, d, DataDirectoryEntry{});
  dropped = true;
  return std::uint64_t{at} + size == b.size() && at >= raw_end ? at : b.size();
}

void FixChecksum(std::string& b, const PeHeaderLayout& l) {
  const std::size_t checksum_at = l.CheckSum();
  if (Get32(b, checksum_at) != 0) PutLe(b, checksum_at, PeChecksum(b, checksum_at), 4);
}

}  // namespace

std::uint32_t PeChecksum(const std::string& file, std::size_t checksum_at) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < file.size(); i += 2) {
    if (i >= checksum_at && i < checksum_at + 4) continue;
    std::uint32_t word = static_cast<unsigned char>(file[i]);
    // Words are little-endian, and an odd last byte counts as a word whose high byte is zero.
    if (i + 1 < file.size()) word |= static_cast<std::uint32_t>(static_cast<unsigned char>(file[i + 1])) << 8;
    sum += word;
    // Adds the carry back into the low 16 bits: 0xFFFF + 2 = 0x10001 becomes 2. The file size is
    // added after the last fold, so the result can be wider than 16 bits.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + file.size());
}

Expected<PeHeaderLayout> ReadPatchLayout(const std::string& file) {
  const auto l = ReadPeHeaders(ByteReader(AsBytes(file)));
  if (!l) return Failure{ENOEXEC, "its headers are damaged"};
  if (l->file.number_of_sections == 0 || l->file_alignment == 0 || l->section_alignment == 0)
    return Failure{ENOEXEC, "its headers hold no usable section table"};
  // Raw data are padded to the file alignment: one past 64 KiB, or not a
  // power of two, is no real program's and would pad without bound.
  if (l->file_alignment > 0x10000 || (l->file_alignment & (l->file_alignment - 1)) != 0)
    return Failure{ENOEXEC, "its file alignment is not a power of two up to 64 KiB"};
  return *l;
}

std::string SectionHeader(const std::string& name, std::uint64_t virtual_size, std::uint64_t va, std::uint64_t raw_size,
                          std::uint64_t raw_offset, std::uint32_t flags) {
  CoffSection s;
  std::memset(&s, 0, sizeof s);
  // The name field has 8 bytes: a longer name is cut and a shorter one keeps the zeros set above,
  // so a name of exactly 8 characters has no terminator.
  std::memcpy(s.name, name.data(), std::min<std::size_t>(name.size(), sizeof s.name));
  s.virtual_size = static_cast<std::uint32_t>(virtual_size);
  s.virtual_address = static_cast<std::uint32_t>(va);
  s.size_of_raw_data = static_cast<std::uint32_t>(raw_size);
  s.pointer_to_raw_data = static_cast<std::uint32_t>(raw_offset);
  s.characteristics = flags;
  std::string header;
  AppendView(header, s);
  return header;
}

Expected<SectionTable> ReadSectionTable(const std::string& file, const PeHeaderLayout& l) {
  SectionTable t;
  t.first_raw = file.size();
  t.first_va = UINT32_MAX;
  // What follows the section table is the image's until the raw data end.
  t.raw_end = l.Section(l.file.number_of_sections);
  for (std::uint32_t i = 0; i < l.file.number_of_sections; ++i) {
    const auto s = Get<CoffSection>(file, l.Section(i));
    t.sections.push_back({i, s.virtual_address, s.virtual_size, s.size_of_raw_data, s.pointer_to_raw_data, s.Name(),
                          s.characteristics});
  }
  for (const FileSection& s : t.sections) {
    if (s.raw_size) {
      t.raw_end = std::max<std::uint64_t>(t.raw_end, std::uint64_t{s.raw_offset} + s.raw_size);
      t.first_raw = std::min<std::uint64_t>(t.first_raw, s.raw_offset);
    }
    t.image_end = std::max<std::uint64_t>(t.image_end, std::uint64_t{s.va} + std::max(s.virtual_size, s.raw_size));
    t.first_va = std::min(t.first_va, s.va);
  }
  if (t.raw_end > file.size()) return Failure{ENOEXEC, "its sections run past the end of the file"};
  return t;
}

PatchedImage RebuildResources(const std::string& original, const ResourceTree& tree, const PatchOptions& options) {
  PatchedImage result;
  std::string b = original;
  auto headers = ReadPatchLayout(original);
  if (!headers) {
    result.failure = RebuildFailure::Headers;
    result.detail = headers.error().text;
    return result;
  }
  PeHeaderLayout& l = *headers;
  if (l.directory_count <= kResourceDirectory) {
    result.failure = RebuildFailure::NoResourceDirectory;
    return result;
  }
  auto table = ReadSectionTable(original, l);
  if (!table) {
    result.failure = RebuildFailure::SectionTable;
    result.detail = table.error().text;
    return result;
  }
  std::vector<Section>& sections = table->sections;
  const std::uint64_t raw_end = table->raw_end, first_raw = table->first_raw, image_end = table->image_end;
  const std::uint32_t first_va = table->first_va;

  const std::uint32_t tree_rva = Get32(b, l.Directory(kResourceDirectory));
  if (!options.new_section) {
    bool changed = false;
    if (auto written = DataWrittenInPlace(original, tree, tree_rva, sections, l.Section(l.file.number_of_sections), changed)) {
      result.in_place = true;
      result.placement = changed ? Placement::DataInPlace : Placement::Unchanged;
      if (changed) {
        written->resize(DropCertificate(*written, l, raw_end, result.signature_dropped));
        FixChecksum(*written, l);
      }
      result.bytes = std::move(*written);
      return result;
    }
  }

  // The certificate ends the file as a rule; any change breaks it.
  const std::string overlay = original.substr(raw_end, DropCertificate(b, l, raw_end, result.signature_dropped) - raw_end);

  const Section* home = nullptr;
  for (const Section& s : sections)
    if (tree_rva && tree_rva >= s.va && tree_rva - s.va < std::max(s.virtual_size, s.raw_size)) home = &s;
  // Another directory inside the resource section keeps the tree from
  // being rewritten there.
  bool shared = false;
  for (std::uint32_t i = 0; home && i < l.directory_count; ++i) {
    if (i == kResourceDirectory || i == kCertificateDirectory) continue;
    const std::uint32_t rva = Get32(b, l.Directory(i));
    if (rva && rva >= home->va && rva - home->va < std::max(home->virtual_size, home->raw_size)) shared = true;
  }
  const bool last = home && std::all_of(sections.begin(), sections.end(), [&](const Section& s) {
    return s.index == home->index || (s.va < home->va && (s.raw_size == 0 || s.raw_offset < home->raw_offset));
  });
  const std::uint32_t offset_in_home = home ? tree_rva - home->va : 0;
  std::string block = BuildResourceSection(tree, home ? tree_rva : 0);
  std::uint64_t next_va = UINT64_MAX;
  for (const Section& s : sections)
    if (home && s.va > home->va) next_va = std::min<std::uint64_t>(next_va, s.va);
  const std::uint64_t needed = std::uint64_t{offset_in_home} + block.size();
  const bool fits = home && needed <= home->raw_size && needed <= next_va - home->va;

  std::uint64_t new_raw_end = raw_end;
  std::int64_t initialised_change = 0;
  // The tree is rewritten where the section's raw data are its own: after
  // the section table, with no other section's raw data among them.
  const bool apart = home && home->raw_offset >= l.Section(l.file.number_of_sections) &&
                     std::none_of(sections.begin(), sections.end(), [&](const Section& s) {
                       return s.index != home->index && s.raw_size &&
                              s.raw_offset < std::uint64_t{home->raw_offset} + home->raw_size &&
                              home->raw_offset < std::uint64_t{s.raw_offset} + s.raw_size;
                     });
  if (home && apart && !shared && !options.new_section && (last || fits)) {
    result.in_place = true;
    result.placement = Placement::TreeInPlace;
    const std::size_t at = l.Section(home->index);
    auto header = Get<CoffSection>(b, at);
    // The last section grows in whole file-alignment steps and never
    // shrinks, so a raw size that was not aligned, or room to spare, keeps
    // the file's length.
    const std::uint32_t raw = last && needed > home->raw_size ? static_cast<std::uint32_t>(Align(needed, l.file_alignment))
                                                              : home->raw_size;
    b.resize(std::max<std::uint64_t>(b.size(), std::uint64_t{home->raw_offset} + std::max(raw, home->raw_size)), '\0');
    std::fill(b.begin() + home->raw_offset, b.begin() + home->raw_offset + std::max(raw, home->raw_size), '\0');
    b.replace(home->raw_offset + offset_in_home, block.size(), block);
    header.virtual_size = static_cast<std::uint32_t>(needed);
    header.size_of_raw_data = raw;
    PutView(b, at, header);
    initialised_change = static_cast<std::int64_t>(raw) - home->raw_size;
    if (last) new_raw_end = std::uint64_t{home->raw_offset} + raw;
    PutLe(b, l.Directory(kResourceDirectory), tree_rva, 4);
  } else {
    // A new last section; its header goes after the table, which may need
    // the room of the headers' padding, of a bound import table, or of the
    // DOS stub's tail.
    const std::uint32_t section_count = l.file.number_of_sections;
    std::size_t table_end = l.Section(section_count);
    constexpr std::size_t kHeader = sizeof(CoffSection);
    if (table_end + kHeader > first_raw || table_end + kHeader > first_va) {
      const std::size_t gap = l.pe > sizeof(DosHeader) ? l.pe - sizeof(DosHeader) : 0;
      if (gap == 0 || table_end - gap + kHeader > std::min<std::uint64_t>(first_raw, first_va)) {
        result.failure = RebuildFailure::NoRoomForSection;
        return result;
      }
      std::copy(b.begin() + static_cast<std::ptrdiff_t>(l.pe), b.begin() + static_cast<std::ptrdiff_t>(table_end),
                b.begin() + sizeof(DosHeader));
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(table_end - gap), b.begin() + static_cast<std::ptrdiff_t>(table_end), '\0');
      PutLe(b, offsetof(DosHeader, pe_offset), sizeof(DosHeader), 4);
      l.pe -= gap;
      l.coff -= gap;
      l.optional -= gap;
      l.directories -= gap;
      l.table -= gap;
      table_end -= gap;
    }
    if (l.directory_count > kBoundImportDirectory) {
      const std::size_t d = l.Directory(kBoundImportDirectory);
      const auto bound = Get<DataDirectoryEntry>(b, d);
      const std::uint32_t at = bound.rva, size = bound.size;
      const std::uint64_t end = std::uint64_t{at} + size;
      if (size && at < table_end + kHeader && end > table_end && end <= b.size()) {
        PutView(b, d, DataDirectoryEntry{});
        // Only what follows the section table can be the table's: the
        // headers before it stay, wherever the directory says it starts.
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(std::max<std::uint64_t>(at, table_end)),
                  b.begin() + static_cast<std::ptrdiff_t>(end), '\0');
      }
    }
    const std::size_t headers_at = l.SizeOfHeaders();
    if (table_end + kHeader > Get32(b, headers_at)) PutLe(b, headers_at, Align(table_end + kHeader, l.file_alignment), 4);
    if (home) {
      std::string& name = b;
      const std::size_t at = l.Section(home->index);
      std::fill(name.begin() + static_cast<std::ptrdiff_t>(at),
                name.begin() + static_cast<std::ptrdiff_t>(at + sizeof(CoffSection::name)), '\0');
      name.replace(at, 6, ".rsrc0");
    }
    const std::uint64_t va = Align(image_end, l.section_alignment);
    const std::uint64_t raw_at = Align(std::max<std::uint64_t>(raw_end, table_end + kHeader), l.file_alignment);
    if (va <= UINT32_MAX) block = BuildResourceSection(tree, static_cast<std::uint32_t>(va));
    if (va > UINT32_MAX || va + block.size() > UINT32_MAX) {
      result.failure = RebuildFailure::SectionTable;
      result.detail = "its sections leave no addresses for one more section";
      return result;
    }
    const std::uint64_t raw = Align(block.size(), l.file_alignment);
    b.replace(table_end, sizeof(CoffSection), SectionHeader(".rsrc", block.size(), va, raw, raw_at, kResourceFlags));
    PutLe(b, l.coff + offsetof(CoffFileHeader, number_of_sections), section_count + 1, 2);
    b.resize(raw_at, '\0');
    b += block;
    b.resize(raw_at + raw, '\0');
    new_raw_end = raw_at + raw;
    initialised_change = static_cast<std::int64_t>(raw);
    sections.push_back({section_count, static_cast<std::uint32_t>(va), static_cast<std::uint32_t>(block.size()),
                        static_cast<std::uint32_t>(raw), static_cast<std::uint32_t>(raw_at), ".rsrc", kResourceFlags});
    PutLe(b, l.Directory(kResourceDirectory), va, 4);
  }
  PutLe(b, l.Directory(kResourceDirectory) + 4, block.size(), 4);

  // The image's size and its initialised data.
  std::uint64_t end = 0;
  for (std::uint32_t i = 0; i < Get<CoffFileHeader>(b, l.coff).number_of_sections; ++i) {
    const auto s = Get<CoffSection>(b, l.Section(i));
    const std::uint32_t vs = s.virtual_size;
    end = std::max<std::uint64_t>(end, std::uint64_t{s.virtual_address} + (vs ? vs : std::uint32_t{s.size_of_raw_data}));
  }
  PutLe(b, l.SizeOfImage(), Align(end, l.section_alignment), 4);
  PutLe(b, l.SizeOfInitializedData(),
        static_cast<std::uint32_t>(static_cast<std::int64_t>(Get32(b, l.SizeOfInitializedData())) + initialised_change), 4);

  // The overlay after the new end; pointers into it move with it.
  b.resize(new_raw_end, '\0');
  const std::int64_t shift = static_cast<std::int64_t>(new_raw_end) - static_cast<std::int64_t>(raw_end);
  if (!overlay.empty()) {
    b += overlay;
    result.overlay_moved = shift;
  }
  const std::size_t symbols_at = l.coff + offsetof(CoffFileHeader, pointer_to_symbol_table);
  const std::uint32_t symbols = Get32(b, symbols_at);
  if (symbols && symbols >= raw_end && shift != 0) PutLe(b, symbols_at, static_cast<std::uint32_t>(symbols + shift), 4);
  if (l.directory_count > kDebugDirectory && shift != 0) {
    const auto debug = Get<DataDirectoryEntry>(b, l.Directory(kDebugDirectory));
    const std::uint32_t rva = debug.rva, size = debug.size;
    for (const Section& s : sections) {
      if (!rva || rva < s.va || rva - s.va >= s.raw_size) continue;
      const std::uint64_t at = std::uint64_t{s.raw_offset} + (rva - s.va);
      constexpr std::size_t kEntry = sizeof(DebugDirectoryEntry);
      for (std::uint64_t e = at; e + kEntry <= at + size && e + kEntry <= b.size(); e += kEntry) {
        auto entry = Get<DebugDirectoryEntry>(b, e);
        if (entry.pointer_to_raw_data >= raw_end) {
          entry.pointer_to_raw_data = static_cast<std::uint32_t>(entry.pointer_to_raw_data + shift);
          PutView(b, e, entry);
        }
      }
      break;
    }
  }
  FixChecksum(b, l);
  result.bytes = std::move(b);
  return result;
}

}  // namespace formdig
