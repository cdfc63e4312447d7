/*
 * Lays out and writes PE images made of headers, the sections a test supplies, an optional zero
 * filler and a resource section at the end. BuildImageBytes settles file offsets and RVAs first,
 * because the resource bytes depend on the RVA of their section, then fills in the headers and
 * appends the data in the same order. BuildImage returns that result in memory, while WriteImage
 * can leave the filler out and write around it. IconResources and MinimalForm make contents for
 * the resource list.
 */
#include "tests/support/pe_writer.h"

#include "image/resource_tree.h"
#include "patch/image_patcher.h"
#include "patch/resource_writer.h"
#include "platform/byte_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <tuple>

namespace formdig::testing {

namespace {

constexpr std::uint32_t kFileAlign = 0x200;
constexpr std::uint32_t kSectionAlign = 0x1000;

// Rounds v up to a multiple of a: 0x201 with 0x200 gives 0x400, and 0 stays 0. The sum is made in
// 64 bits, but the result has to fit 32.
std::uint32_t Align(std::uint64_t v, std::uint32_t a) { return static_cast<std::uint32_t>((v + a - 1) / a * a); }

ResourceId ToId(const ResourceName& name) {
  ResourceId id;
  if (const auto* text = std::get_if<std::string>(&name)) {
    id.named = true;
    // Unsigned, so that bytes from 0x80 up become U+0080 to U+00FF; a signed char would be
    // sign-extended to 0xFF80 and above.
    for (unsigned char c : *text) id.name += static_cast<char16_t>(c);
  } else {
    id.number = std::get<std::uint16_t>(name);
  }
  return id;
}

// The resource section's bytes, laid out for the given RVA.
std::string ResourceSection(const ImageSpec& layout, std::uint32_t rva, std::vector<std::uint32_t>& data_entries) {
  return BuildResourceSection(layout.resources, rva, &data_entries);
}

}  // namespace

std::string BuildResourceSection(const std::vector<TestResource>& resources, std::uint32_t rva,
                                 std::vector<std::uint32_t>* entries) {
  ResourceTree tree;
  // Type, name and language indexes of each inserted leaf, kept instead of pointers since a later
  // insertion may move the leaves. They hold while Insert adds new entries behind the existing
  // ones.
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> places;
  for (const TestResource& r : resources) {
    ResourceLanguage& leaf = tree.Insert(ResourceId{false, r.type, {}}, ToId(r.name), r.language);
    leaf.code_page = 1252;
    leaf.SetData(r.data);
    const auto t = static_cast<std::size_t>(std::find_if(tree.types.begin(), tree.types.end(), [&](const auto& e) {
                                              return e.id == ResourceId{false, r.type, {}};
                                            }) - tree.types.begin());
    const auto& names = tree.types[t].names;
    const auto n = static_cast<std::size_t>(
        std::find_if(names.begin(), names.end(), [&](const auto& e) { return e.id == ToId(r.name); }) - names.begin());
    places.emplace_back(t, n, names[n].languages.size() - 1);
  }
  // The offsets are keyed by leaf address, so the tree must stay unchanged between this build and
  // the lookups below.
  std::map<const ResourceLanguage*, std::uint32_t> offsets;
  std::string section = BuildResourceSection(tree, rva, &offsets);
  if (entries)
    for (const auto& [t, n, l] : places) entries->push_back(offsets.at(&tree.types[t].names[n].languages[l]));
  return section;
}

namespace {

BuiltImage BuildImageBytes(const ImageSpec& layout, bool with_filler) {
  BuiltImage image;
  const bool plus = layout.pe32_plus;
  // Fixed fields, then 16 data directories of 8 bytes: 112 + 128 = 240 or 96 + 128 = 224.
  const std::uint32_t optional_size = plus ? 240 : 224;
  const std::uint32_t own = static_cast<std::uint32_t>(layout.sections.size());
  const std::uint32_t section_count = own + (layout.filler_size ? 2 : 1);
  image.pe_offset = 0x80;
  // The 24 bytes are the signature (4) and the COFF header (20). A PE32 table starts at 0x80 + 24
  // + 224 = 0x178; three entries end at 0x1F0 and keep the headers at 0x200, a fourth makes them
  // 0x400.
  image.section_table = image.pe_offset + 24 + optional_size;
  const std::uint32_t headers = Align(image.section_table + 40 * section_count, kFileAlign);

  // The test's own sections come first, in memory and in the file.
  std::uint32_t own_offset = headers, own_rva = kSectionAlign;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> own_places;  // offset, rva
  for (const TestSection& section : layout.sections) {
    own_places.emplace_back(own_offset, own_rva);
    own_offset += Align(section.bytes.size(), kFileAlign);
    // An empty section takes no file space but still gets a page of memory, so that no two
    // sections share an RVA. SectionRva repeats this step and has to agree with it.
    own_rva += Align(std::max<std::size_t>(section.bytes.size(), 1), kSectionAlign);
  }
  const std::uint32_t filler_offset = own_offset;
  const std::uint32_t filler_rva = own_rva;
  const std::uint32_t filler_raw = Align(layout.filler_size, kFileAlign);
  image.resource_offset = filler_offset + filler_raw;
  image.resource_rva = layout.filler_size ? Align(filler_rva + layout.filler_size, kSectionAlign) : filler_rva;
  std::vector<std::uint32_t> entries;
  const std::string rsrc = ResourceSection(layout, image.resource_rva, entries);
  const std::uint32_t rsrc_raw = Align(rsrc.size(), kFileAlign);

  std::string& b = image.bytes;
  b.assign(headers, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  PutLe(b, 0x3C, image.pe_offset, 4);
  b.replace(image.pe_offset, 4, std::string("PE\0\0", 4));
  const std::size_t coff = image.pe_offset + 4;
  PutLe(b, coff, plus ? 0x8664 : 0x14C, 2);
  PutLe(b, coff + 2, section_count, 2);
  PutLe(b, coff + 4, layout.time_stamp, 4);
  PutLe(b, coff + 16, optional_size, 2);
  PutLe(b, coff + 18, plus ? 0x0022 : 0x0102, 2);
  const std::size_t opt = coff + 20;
  PutLe(b, opt, plus ? 0x20B : 0x10B, 2);
  PutLe(b, opt + 16, layout.entry_point, 4);
  // PE32 has a 4-byte field at offset 24 that PE32+ lacks, so its image base starts 4 bytes later
  // and is half as wide. Both layouts meet again at offset 32.
  if (plus) PutLe(b, opt + 24, layout.image_base, 8);
  else PutLe(b, opt + 28, layout.image_base, 4);
  PutLe(b, opt + 32, kSectionAlign, 4);
  PutLe(b, opt + 36, kFileAlign, 4);
  PutLe(b, opt + 56, image.resource_rva + Align(rsrc.size(), kSectionAlign), 4);  // size of image
  PutLe(b, opt + 60, headers, 4);
  PutLe(b, opt + 68, 2, 2);  // GUI subsystem
  const std::size_t dirs = opt + (plus ? 112 : 96);
  // The directory count ends the fixed fields. Directory i then sits at dirs + 8 * i: imports 1,
  // resources 2, exceptions 3.
  PutLe(b, dirs - 4, 16, 4);
  PutLe(b, dirs + 8, layout.import_rva, 4);
  PutLe(b, dirs + 12, layout.import_size, 4);
  PutLe(b, dirs + 24, layout.exception_rva, 4);
  PutLe(b, dirs + 28, layout.exception_size, 4);
  PutLe(b, dirs + 16, image.resource_rva, 4);
  PutLe(b, dirs + 20, static_cast<std::uint32_t>(rsrc.size()), 4);

  auto section = [&](std::uint32_t index, const char* name, std::uint32_t vsize, std::uint32_t rva,
                     std::uint32_t raw, std::uint32_t offset, std::uint32_t characteristics = 0x40000040) {
    const std::size_t at = image.section_table + 40 * index;
    // The name must fit its 8-byte field; a shorter one keeps the zeros behind it. Replacing as
    // many bytes as are inserted leaves later offsets unmoved.
    b.replace(at, std::char_traits<char>::length(name), name);
    PutLe(b, at + 8, vsize, 4);
    PutLe(b, at + 12, rva, 4);
    PutLe(b, at + 16, raw, 4);
    PutLe(b, at + 20, offset, 4);
    PutLe(b, at + 36, characteristics, 4);  // by default initialised data, readable
  };
  std::uint32_t index = 0;
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    const TestSection& own_section = layout.sections[i];
    const auto size = static_cast<std::uint32_t>(own_section.bytes.size());
    section(index++, own_section.name.c_str(), std::max<std::uint32_t>(size, 1), own_places[i].second,
            Align(size, kFileAlign), own_places[i].first, own_section.characteristics);
  }
  // The filler gets its header even when its data is left out, so the offsets are the same either
  // way.
  if (layout.filler_size) section(index++, ".data", static_cast<std::uint32_t>(layout.filler_size), filler_rva, filler_raw, filler_offset);
  section(index, layout.section_name.c_str(), static_cast<std::uint32_t>(rsrc.size()), image.resource_rva, rsrc_raw, image.resource_offset);

  for (std::uint32_t e : entries) image.data_entry_offsets.push_back(image.resource_offset + e);
  for (const TestSection& own_section : layout.sections) {
    b += own_section.bytes;
    b.resize(Align(b.size(), kFileAlign), '\0');
  }
  // Without the filler data the resources sit earlier in the bytes than image.resource_offset
  // says; WriteImage puts them at that offset.
  if (layout.filler_size && with_filler) b.resize(b.size() + filler_raw, '\0');
  b += rsrc;
  b.resize(b.size() + rsrc_raw - rsrc.size(), '\0');
  return image;
}

}  // namespace

BuiltImage BuildImage(const ImageSpec& layout) { return BuildImageBytes(layout, true); }

std::uint32_t SectionRva(const std::vector<std::size_t>& earlier_sizes) {
  std::uint32_t rva = kSectionAlign;
  for (const std::size_t size : earlier_sizes) rva += Align(std::max<std::size_t>(size, 1), kSectionAlign);
  return rva;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteImage(const std::string& path, const ImageSpec& layout) {
  if (!layout.filler_size) return WriteBytes(path, BuildImage(layout).bytes);
  // The filler never enters memory: headers, a hole, then the resources.
  const BuiltImage image = BuildImageBytes(layout, false);
  // O_TRUNC matters for more than the length: old contents would otherwise show through the hole.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  const std::string& b = image.bytes;
  const std::uint32_t headers = Align(image.section_table + 80, kFileAlign);
  bool ok = ::pwrite(fd, b.data(), headers, 0) == static_cast<ssize_t>(headers);
  const std::size_t tail = b.size() - headers;
  // Writing past the end of the file leaves the skipped range as a hole that reads as zeros. The
  // descriptor is closed before a failure throws.
  ok = ok && ::pwrite(fd, b.data() + headers, tail, image.resource_offset) == static_cast<ssize_t>(tail);
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

std::string SectionEntry(const char* name, std::uint32_t vsize, std::uint32_t rva, std::uint32_t raw,
                         std::uint32_t offset, std::uint32_t flags) {
  return SectionHeader(name, vsize, rva, raw, offset, flags);
}

std::vector<TestResource> IconResources(const std::string& group_name, const std::vector<int>& sizes) {
  std::vector<TestResource> resources;
  std::string group;
  AppendLe(group, 0, 2);
  AppendLe(group, 1, 2);
  AppendLe(group, sizes.size(), 2);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto w = static_cast<std::uint32_t>(sizes[i]);
    // One bit per pixel, each row padded to 32 bits: 16 pixels take 4 bytes, 48 take (48 + 31) /
    // 32 * 4 = 8.
    const std::uint32_t mask_row = (w + 31) / 32 * 4;
    std::string dib;
    for (const std::uint64_t field : {40u, w, 2 * w}) AppendLe(dib, field, 4);
    AppendLe(dib, 1, 2);
    AppendLe(dib, 32, 2);
    AppendLe(dib, 0, 4);
    AppendLe(dib, w * w * 4 + mask_row * w, 4);
    dib += std::string(16, '\0');
    // Red grows with x and green with y. Dividing by w keeps both below 255, so no channel spills
    // into the next: at w = 16 the last step is 239.
    for (std::uint32_t y = 0; y < w; ++y)
      for (std::uint32_t x = 0; x < w; ++x) AppendLe(dib, 0xFF000000u | (x * 255 / w) << 16 | (y * 255 / w) << 8 | 0x80, 4);
    dib += std::string(mask_row * w, '\0');
    const auto id = static_cast<std::uint16_t>(i + 1);
    resources.push_back(TestResource{3, id, dib, 0x0409});
    // A byte cannot hold 256, which the format writes as 0. The height is the true one here, not
    // the doubled one of the DIB header.
    group += static_cast<char>(w >= 256 ? 0 : w);
    group += static_cast<char>(w >= 256 ? 0 : w);
    group += std::string(2, '\0');
    AppendLe(group, 1, 2);
    AppendLe(group, 32, 2);
    AppendLe(group, dib.size(), 4);
    AppendLe(group, id, 2);
  }
  resources.push_back(TestResource{14, group_name, group, 0x0409});
  return resources;
}

std::string MinimalForm(const std::string& class_name, const std::string& name) {
  std::string s = "TPF0";
  s += static_cast<char>(class_name.size());
  s += class_name;
  s += static_cast<char>(name.size());
  s += name;
  // One zero ends the empty property list, the next the empty list of children.
  s += '\0';
  s += '\0';
  return s;
}

}  // namespace formdig::testing
