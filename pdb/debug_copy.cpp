#include "pdb/debug_copy.h"

#include <algorithm>
#include <vector>

#include "patch/image_patcher.h"
#include "platform/byte_reader.h"
#include "platform/byte_writer.h"

namespace formdig {

namespace {

constexpr std::uint32_t kCertificateDirectory = 4, kDebugDirectory = 6;
constexpr std::uint32_t kDebugEntrySize = 28;
constexpr std::uint32_t kCodeView = 2;
constexpr std::uint32_t kInitialisedData = 0x40, kCode = 0x20, kExecutable = 0x20000000, kWritable = 0x80000000;
constexpr std::uint32_t kNewSectionFlags = 0x40000040;  // initialised data, readable

using Section = FileSection;

std::uint32_t Get32(const std::string& b, std::size_t at) { return ByteReader(AsBytes(b)).Read<std::uint32_t>(at).value_or(0); }

// The file offset of [rva, rva + size) when one section's raw data holds it.
std::optional<std::uint64_t> FileOffset(const std::vector<Section>& sections, std::uint32_t rva, std::uint32_t size) {
  for (const Section& s : sections)
    if (rva >= s.va && std::uint64_t{rva} - s.va + size <= s.raw_size) return std::uint64_t{s.raw_offset} + (rva - s.va);
  return std::nullopt;
}

// The debug directory's whole 28-byte entries.
std::vector<std::string> DebugEntries(const std::string& b, const HeaderLayout& l, const std::vector<Section>& sections) {
  std::vector<std::string> entries;
  if (l.directory_count <= kDebugDirectory) return entries;
  const std::uint32_t rva = Get32(b, l.Directory(kDebugDirectory)), size = Get32(b, l.Directory(kDebugDirectory) + 4);
  const auto at = rva ? FileOffset(sections, rva, size) : std::nullopt;
  if (!at) return entries;
  for (std::uint32_t i = 0; i + kDebugEntrySize <= size && i / kDebugEntrySize < 64; i += kDebugEntrySize)
    entries.push_back(b.substr(*at + i, kDebugEntrySize));
  return entries;
}

bool IsCodeViewEntry(const std::string& entry) { return Get32(entry, 12) == kCodeView; }

// Where the blob may go: .rdata first, then read-only data, then
// writable data; never resources, relocations, unwind data, TLS or code.
std::vector<const Section*> Candidates(const std::vector<Section>& sections) {
  std::vector<const Section*> order;
  const auto usable = [](const Section& s) {
    for (const char* name : {".rsrc", ".reloc", ".pdata", ".tls"})
      if (s.name == name) return false;
    return (s.flags & kInitialisedData) && !(s.flags & (kCode | kExecutable));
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

std::optional<CodeViewId> ExistingCodeView(const std::string& file, const PeImage& image) {
  std::string error;
  const auto l = ReadHeaderLayout(file, image.Is64(), error);
  if (!l) return std::nullopt;
  const auto table = ReadSectionTable(file, *l, error);
  if (!table) return std::nullopt;
  const std::vector<Section>& sections = table->sections;
  for (const std::string& entry : DebugEntries(file, *l, sections)) {
    const std::uint32_t size = Get32(entry, 16), pointer = Get32(entry, 24);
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

DebugCopy AddCodeViewEntry(const std::string& file, const PeImage& image, const CodeViewId& id,
                           const std::string& pdb_name) {
  DebugCopy copy;
  auto headers = ReadHeaderLayout(file, image.Is64(), copy.error);
  if (!headers) return copy;
  const HeaderLayout& l = *headers;
  if (l.directory_count <= kDebugDirectory) {
    copy.error = "its headers have no debug directory";
    return copy;
  }
  if (l.directory_count > kCertificateDirectory && Get32(file, l.Directory(kCertificateDirectory) + 4) != 0) {
    copy.error = "it is signed, and any change breaks its signature";
    return copy;
  }
  std::string b = file;
  const auto table = ReadSectionTable(file, l, copy.error);
  if (!table) return copy;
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
  const std::uint32_t stamp = Get32(b, l.coff + 4);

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
    PutLe(b, l.Section(s->index) + 8, start + blob_size, 4);
    copy.placed = "slack of " + s->name;
    break;
  }
  if (!blob_va) {
    // A new last section, where the header table has room and no data
    // follows the image.
    const std::size_t table_end = l.Section(l.section_count);
    const std::uint64_t room = std::min<std::uint64_t>({Get32(b, l.SizeOfHeaders()), table->first_raw, table->first_va});
    if (table_end + 40 > room || raw_end != b.size()) {
      copy.error = "it has no room for a debug directory entry (no slack in its data sections, and no room for a new section)";
      return copy;
    }
    const std::uint64_t va = AlignUp(table->image_end, l.section_alignment);
    const std::uint64_t raw = AlignUp(blob_size, l.file_alignment);
    const std::uint64_t raw_at = AlignUp(raw_end, l.file_alignment);
    b.replace(table_end, 40, SectionHeader(".cvinfo", blob_size, va, raw, raw_at, kNewSectionFlags));
    PutLe(b, l.coff + 2, l.section_count + 1, 2);
    b.resize(raw_at + raw, '\0');
    blob_va = static_cast<std::uint32_t>(va);
    blob_offset = static_cast<std::uint32_t>(raw_at);
    PutLe(b, l.SizeOfImage(), AlignUp(va + blob_size, l.section_alignment), 4);
    PutLe(b, l.SizeOfInitializedData(), Get32(b, l.SizeOfInitializedData()) + raw, 4);
    copy.placed = "new section .cvinfo";
  }
  std::string entry(kDebugEntrySize, '\0');
  PutLe(entry, 4, stamp, 4);
  PutLe(entry, 12, kCodeView, 4);
  PutLe(entry, 16, rsds.size(), 4);
  PutLe(entry, 20, blob_va + table_size, 4);
  PutLe(entry, 24, blob_offset + table_size, 4);
  entries.push_back(entry);
  std::string blob;
  for (const std::string& e : entries) blob += e;
  blob += rsds;
  b.replace(blob_offset, blob.size(), blob);
  PutLe(b, l.Directory(kDebugDirectory), blob_va, 4);
  PutLe(b, l.Directory(kDebugDirectory) + 4, table_size, 4);
  if (Get32(b, l.CheckSum()) != 0) PutLe(b, l.CheckSum(), PeChecksum(b, l.CheckSum()), 4);
  copy.bytes = std::move(b);
  return copy;
}

}  // namespace formdig
