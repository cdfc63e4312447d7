/*
 * Lays sections or segments out as one table of regions and answers address lookups from it. Each
 * factory works out a size and the bytes at hand for a section and passes them to AddRegion, the
 * one place that inserts; it keeps the regions sorted and apart, which Find's binary search needs.
 * Lookups by region take a virtual address, subtract image_base_ and go through Find. Regions hold
 * spans, not copies, so the bytes behind the source must outlive the memory. Imports are read by
 * OfFile alone, so the other factories leave them empty.
 */
#include "load/program_memory.h"

#include <algorithm>

#include "image/import_table.h"

namespace formdig {

namespace {

// An import table larger than this is read no further: real programs stay
// far below, and it bounds what a crafted table can make us do.
constexpr std::size_t kMaxImportedModules = 4096;
constexpr std::size_t kMaxImports = 1 << 18;
// Windows loads no image of more sections than this.
constexpr std::size_t kMaxRegions = 96;

}  // namespace

ProgramMemory ProgramMemory::OfDump(const PeImage& dump) {
  ProgramMemory m;
  m.is64_ = dump.Is64();
  m.image_base_ = dump.ImageBase();
  m.unpacked_from_ = "an emulator";
  const ByteReader& bytes = dump.FileBytes();
  for (const PeImage::SectionHeader& s : dump.Sections()) {
    const std::uint32_t size = s.virtual_size ? s.virtual_size : s.raw_size;
    // The inner min stops the subtraction from wrapping when a section starts past the end of the
    // file. In a dump of 0x1000 bytes, a section of size 0x2000 at offset 0x400 gets the 0xC00
    // bytes that are left.
    const auto data = bytes.Bytes(s.raw_offset, std::min<std::uint64_t>(size, bytes.size() - std::min<std::uint64_t>(s.raw_offset, bytes.size())));
    // The added flag makes each dumped region count as code, whatever its header says.
    m.AddRegion(s.name, s.virtual_address, size, data ? *data : std::span<const std::uint8_t>(), s.characteristics | kSectionExecute);
  }
  return m;
}

ProgramMemory ProgramMemory::OfUpx(const UpxImage& upx, bool is64) {
  if (!upx.error.empty() || upx.memory.empty())
    return Unreadable("packed with UPX, but " + (upx.error.empty() ? std::string("its block is empty") : upx.error), is64);
  ProgramMemory m;
  m.is64_ = is64;
  m.unpacked_from_ = "UPX (" + upx.method + ")";
  m.image_base_ = upx.image_base;
  const std::span<const std::uint8_t> memory(upx.memory);
  for (const PeImage::SectionHeader& s : upx.sections) {
    // The block begins at rvamin, so a section below it has no bytes there, and the subtraction
    // below would wrap.
    if (s.virtual_address < upx.rvamin) continue;
    const std::uint64_t at = s.virtual_address - upx.rvamin;
    const std::uint32_t size = s.virtual_size ? s.virtual_size : s.raw_size;
    const std::uint64_t available = at < memory.size() ? std::min<std::uint64_t>(size, memory.size() - at) : 0;
    m.AddRegion(s.name, s.virtual_address, size, memory.subspan(at, available), s.characteristics);
  }
  return m;
}

ProgramMemory ProgramMemory::OfSegments(const std::vector<ProgramSegment>& segments, std::uint64_t base, bool is64) {
  ProgramMemory m;
  m.is64_ = is64;
  m.image_base_ = base;
  for (const ProgramSegment& s : segments) {
    // Regions use 32-bit addresses relative to base, so a segment 4 GiB or more above it is
    // dropped. The first test comes before the subtraction, which would wrap otherwise.
    if (s.address < base || s.address - base > 0xFFFFFFFFu || s.memory_size > 0xFFFFFFFFu) continue;
    m.AddRegion(s.name, static_cast<std::uint32_t>(s.address - base), static_cast<std::uint32_t>(s.memory_size), s.bytes,
                s.executable ? kSectionExecute : 0);
  }
  return m;
}

ProgramMemory ProgramMemory::Unreadable(std::string why, bool is64) {
  ProgramMemory m;
  m.is64_ = is64;
  m.error_ = std::move(why);
  return m;
}

ProgramMemory ProgramMemory::OfFile(const PeImage& image) {
  ProgramMemory m;
  m.is64_ = image.Is64();
  m.image_base_ = image.ImageBase();
  const ByteReader& file = image.FileBytes();
  for (const PeImage::SectionHeader& s : image.Sections()) {
    const std::uint32_t size = s.virtual_size ? s.virtual_size : s.raw_size;
    std::uint64_t raw = std::min(s.raw_size, size);
    if (s.raw_offset >= file.size()) raw = 0;
    raw = std::min<std::uint64_t>(raw, file.size() - std::min<std::uint64_t>(s.raw_offset, file.size()));
    // Dereferencing without a test relies on raw having been cut to what the file holds from
    // raw_offset on.
    m.AddRegion(s.name, s.virtual_address, size, raw ? *file.Bytes(s.raw_offset, raw) : std::span<const std::uint8_t>(),
                s.characteristics);
  }
  // Needs image_base_ set already, since the import slots are keyed by virtual address.
  m.ReadImports(image);
  return m;
}

void ProgramMemory::AddRegion(std::string name, std::uint32_t rva, std::uint32_t virtual_size,
                              std::span<const std::uint8_t> data, std::uint32_t characteristics) {
  if (virtual_size == 0 || regions_.size() >= kMaxRegions) return;
  // Sections that overlap one already taken are left out: a loader refuses
  // such an image, and reads must find one region for an address.
  // The regions stay sorted, so only the neighbours can overlap.
  const std::uint64_t end = std::uint64_t{rva} + virtual_size;
  // Finds the first region that starts after rva; one that starts at rva itself is the predecessor
  // and fails the second test. With 0x1000 to 0x2000 taken, a section at 0x1800 is dropped and one
  // at 0x2000 goes in.
  const auto next = std::upper_bound(regions_.begin(), regions_.end(), rva,
                                     [](std::uint32_t value, const Region& r) { return value < r.rva; });
  if (next != regions_.end() && next->rva < end) return;
  if (next != regions_.begin() && std::uint64_t{std::prev(next)->rva} + std::prev(next)->virtual_size > rva) return;
  regions_.insert(next, Region{std::move(name), rva, virtual_size,
                               data.first(std::min<std::size_t>(data.size(), virtual_size)),
                               (characteristics & (kSectionExecute | kSectionContainsCode)) != 0});
}

const ProgramMemory::Region* ProgramMemory::Find(std::uint64_t va) const {
  if (va < image_base_ || va - image_base_ > 0xFFFFFFFFu) return nullptr;
  const std::uint64_t rva = va - image_base_;
  auto it = std::upper_bound(regions_.begin(), regions_.end(), rva,
                             [](std::uint64_t value, const Region& r) { return value < r.rva; });
  if (it == regions_.begin()) return nullptr;
  --it;
  return rva - it->rva < it->virtual_size ? &*it : nullptr;
}

// Gives nothing when the range runs past the raw data, even inside the region; Read then falls
// back on its byte-by-byte path with zeros.
std::optional<std::span<const std::uint8_t>> ProgramMemory::RawBytes(std::uint64_t va, std::uint64_t length) const {
  const Region* r = Find(va);
  if (!r) return std::nullopt;
  return ByteReader(r->data).Bytes(va - image_base_ - r->rva, length);
}

std::optional<std::string_view> ProgramMemory::ShortString(std::uint64_t va) const {
  const auto length = Read<std::uint8_t>(va);
  if (!length) return std::nullopt;
  const auto bytes = RawBytes(va + 1, *length);
  if (!bytes) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

const std::string* ProgramMemory::ImportAt(std::uint64_t va) const {
  const auto found = imports_.find(va);
  return found == imports_.end() ? nullptr : &found->second;
}

void ProgramMemory::ReadImports(const PeImage& image) {
  has_imports_ = image.Directory(kImportDirectory).rva != 0;
  for (ImportedModule& module : ReadImportTable(image, kMaxImportedModules, kMaxImports)) {
    for (const ImportedFunction& function : module.functions)
      imports_.emplace(image_base_ + function.slot_rva, module.name + "!" + function.name);
    // Moved last, because the loop above still builds its names from module.name.
    imported_modules_.push_back(std::move(module.name));
  }
}

}  // namespace formdig
