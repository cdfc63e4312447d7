#include "pdb/debug_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "patch/image_patcher.h"
#include "platform/byte_reader.h"
#include "platform/byte_writer.h"

namespace formdig {

namespace {

constexpr std::uint32_t kDebugEntrySize = sizeof(DebugDirectoryEntry);
constexpr std::uint32_t kCodeView = 2;
constexpr std::uint32_t kInitialisedData = 0x40, kWritable = 0x80000000;
constexpr std::uint32_t kNewSectionFlags = kSectionInitialisedReadable;

using Section = FileSection;

std::uint32_t Get32(const std::string& b, std::size_t at) { return ByteReader(AsBytes(b)).Read<std::uint32_t>(at).value_or(0); }
DataDirectoryEntry GetDirectory(const std::string& b, const PeHeaderLayout& l, std::uint32_t index) {
  return ByteReader(AsBytes(b)).View<DataDirectoryEntry>(l.Directory(index)).value_or(DataDirectoryEntry{});
}
// A debug directory entry kept as its bytes.
DebugDirectoryEntry Entry(const std::string& bytes) { return *ByteReader(AsBytes(bytes)).View<DebugDirectoryEntry>(0); }

// The file offset of [rva, rva + size) when one section's raw data holds it.
std::optional<std::uint64_t> FileOffset(const std::vector<Section>& sections, std::uint32_t rva, std::uint32_t size) {
  for (const Section& s : sections)
    if (rva >= s.va && std::uint64_t{rva} - s.va + size <= s.raw_size) return std::uint64_t{s.raw_offset} + (rva - s.va);
  return std::nullopt;
}

// The debug directory's whole 28-byte entries.
std::vector<std::string> DebugEntries(const std::string& b, const PeHeaderLayout& l, const std::vector<Section>& sections) {
  std::vector<std::string> entries;
  if (l.directory_count <= kDebugDirectory) return entries;
  const auto directory = GetDirectory(b, l, kDebugDirectory);
  const std::uint32_t rva = directory.rva, size = directory.size;
  const auto at = rva ? FileOffset(sections, rva, size) : std::nullopt;
  if (!at) return entries;
  for (std::uint32_t i = 0; i + kDebugEntrySize <= size && i / kDebugEntrySize < 64; i += kDebugEntrySize)
    entries.push_back(b.substr(*at + i, kDebugEntrySize));
  return entries;
}

bool IsCodeViewEntry(const std::string& entry) { return Entry(entry).type == kCodeView; }

// Where the blob may go: .rdata first, then read-only data, then
// writable data; never resources, relocations, unwind data, TLS or code.
std::vector<const Section*> Candidates(const std::vector<Section>& sections) {
  std::vector<const Section*> order;
  const auto usable = [](const Section& s) {
    for (const char* name : {".rsrc", ".reloc", ".pdata", ".tls"})
      if (s.name == name) return false;
    return (s.flags & kInitialisedData) && !(s.flags & (kSectionContainsCode | kSectionExecute));
  };
  for (const Section& s : sections)
    if (usable(s) && s.name == ".rdata") order.push_back(&s);
  for (const Section& s : sections)
    if (usable(s) && s.name != ".rdata" && !(s.flags & kWritable)) order.push_back(&s);
  for (const Section& s : sections)
    if (usable(s) && (s.flags & kWritable)) order.push_back(&s);
  return order;
}

}  // namespace

std::optional<CodeViewId> ExistingCodeView(const std::string& file) {
  const auto l = ReadPatchLayout(file);
  if (!l) return std::nullopt;
  const auto table = ReadSectionTable(file, *l);
  if (!table) return std::nullopt;
  const std::vector<Section>& sections = table->sections;
  for (const std::string& entry : DebugEntries(file, *l, sections)) {
    const std::uint32_t size = Entry(entry).size_of_data, pointer = Entry(entry).pointer_to_raw_data;
    if (!IsCodeViewEntry(entry) || size < 24 || std::uint64_t{pointer} + 24 > file.size() ||
        file.compare(pointer, 4, "RSDS") != 0)
      continue;
    CodeViewId id;
    std::copy(file.begin() + pointer + 4, file.begin() + pointer + 20, id.guid.begin());
    id.age = Get32(file, pointer + 20);
    return id;
  }
  return std::nullopt;
}

DebugCopy AddCodeViewEntry(const std::string& file, const CodeViewId& id, const std::string& pdb_name) {
  DebugCopy copy;
  auto headers = ReadPatchLayout(file);
  if (!headers) {
    copy.failure = DebugCopyFailure::Headers;
    copy.detail = headers.error().text;
    return copy;
  }
  const PeHeaderLayout& l = *headers;
  if (l.directory_count <= kDebugDirectory) {
    copy.failure = DebugCopyFailure::NoDebugDirectory;
    return copy;
  }
  if (l.directory_count > kCertificateDirectory && GetDirectory(file, l, kCertificateDirectory).size != 0) {
    copy.failure = DebugCopyFailure::Signed;
    return copy;
  }
  std::string b = file;
  const auto table = ReadSectionTable(file, l);
  if (!table) {
    copy.failure = DebugCopyFailure::SectionTable;
    copy.detail = table.error().text;
    return copy;
  }
  const std::vector<Section>& sections = table->sections;

  // The entries: the program's own but a CodeView one, then ours; then the
  // RSDS record, 4-aligned.
  std::vector<std::string> entries;
  for (std::string& entry : DebugEntries(b, l, sections))
    if (!IsCodeViewEntry(entry)) entries.push_back(std::move(entry));
  std::string rsds = "RSDS";
  rsds.append(reinterpret_cast<const char*>(id.guid.data()), id.guid.size());
  AppendLe(rsds, id.age, 4);
  rsds += pdb_name;
  rsds += '\0';
  const std::uint32_t table_size = kDebugEntrySize * static_cast<std::uint32_t>(entries.size() + 1);
  const std::uint32_t blob_size = table_size + static_cast<std::uint32_t>(rsds.size());
  const std::uint32_t stamp = l.file.time_date_stamp;

  std::uint32_t blob_va = 0, blob_offset = 0;
  const std::uint64_t raw_end = table->raw_end;
  // Slack: file-backed bytes after a section's contents, below the next
  // section's address.
  for (const Section* s : Candidates(sections)) {
    if (s->virtual_size == 0) continue;
    const std::uint64_t start = AlignUp(s->virtual_size, 4);
    std::uint64_t limit = s->raw_size;
    for (const Section& other : sections)
      if (other.va > s->va) limit = std::min<std::uint64_t>(limit, other.va - s->va);
    if (start + blob_size > limit) continue;
    blob_va = static_cast<std::uint32_t>(s->va + start);
    blob_offset = static_cast<std::uint32_t>(s->raw_offset + start);
    PutLe(b, l.Section(s->index) + offsetof(CoffSection, virtual_size), start + blob_size, 4);
    copy.section = s->name;
    break;
  }
  if (!blob_va) {
    // A new last section, where the header table has room and no data
    // follows the image.
    const std::uint32_t section_count = l.file.number_of_sections;
    const std::size_t table_end = l.Section(section_count);
    const std::uint64_t room = std::min<std::uint64_t>({Get32(b, l.SizeOfHeaders()), table->first_raw, table->first_va});
    if (table_end + sizeof(CoffSection) > room || raw_end != b.size()) {
      copy.failure = DebugCopyFailure::NoRoom;
      return copy;
    }
    const std::uint64_t va = AlignUp(table->image_end, l.section_alignment);
    const std::uint64_t raw = AlignUp(blob_size, l.file_alignment);
    const std::uint64_t raw_at = AlignUp(raw_end, l.file_alignment);
    b.replace(table_end, sizeof(CoffSection), SectionHeader(".cvinfo", blob_size, va, raw, raw_at, kNewSectionFlags));
    PutLe(b, l.coff + offsetof(CoffFileHeader, number_of_sections), section_count + 1, 2);
    b.resize(raw_at + raw, '\0');
    blob_va = static_cast<std::uint32_t>(va);
    blob_offset = static_cast<std::uint32_t>(raw_at);
    PutLe(b, l.SizeOfImage(), AlignUp(va + blob_size, l.section_alignment), 4);
    PutLe(b, l.SizeOfInitializedData(), Get32(b, l.SizeOfInitializedData()) + raw, 4);
    copy.section = ".cvinfo";
    copy.new_section = true;
  }
  DebugDirectoryEntry ours;
  std::memset(&ours, 0, sizeof ours);
  ours.time_date_stamp = stamp;
  ours.type = kCodeView;
  ours.size_of_data = static_cast<std::uint32_t>(rsds.size());
  ours.address_of_raw_data = blob_va + table_size;
  ours.pointer_to_raw_data = blob_offset + table_size;
  std::string entry;
  AppendView(entry, ours);
  entries.push_back(entry);
  std::string blob;
  for (const std::string& e : entries) blob += e;
  blob += rsds;
  b.replace(blob_offset, blob.size(), blob);
  DataDirectoryEntry directory;
  directory.rva = blob_va;
  directory.size = table_size;
  PutView(b, l.Directory(kDebugDirectory), directory);
  if (Get32(b, l.CheckSum()) != 0) PutLe(b, l.CheckSum(), PeChecksum(b, l.CheckSum()), 4);
  copy.bytes = std::move(b);
  return copy;
}

}  // namespace formdig
