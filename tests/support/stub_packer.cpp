/*
 * Builds packed 32-bit PE images for tests in two ways: by adding two sections to an existing stub
 * executable, or by generating an image around a short copying stub. Both first lay out the
 * unpacked region, a resource tree padded to 16 bytes and then entry code, and return it with its
 * address beside the image so that a test can compare the result. In the image, the region's own
 * section starts empty or zeroed, while the following section carries the contents.
 */
#include "tests/support/stub_packer.h"

#include <stdexcept>

#include "image/resource_tree.h"
#include "platform/byte_writer.h"
#include "tests/support/nrv_encoder.h"

namespace formdig::testing {

namespace {

// Each byte goes through unsigned char, as a plain char of 0x80 or more could sign-extend and set
// the higher bits.
std::uint32_t Get32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
                                    static_cast<unsigned char>(b[at + 2]) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}
// Rounds up to a multiple of a: 0x1234 becomes 0x2000 for 0x1000, while exact multiples and zero
// stay as they are.
std::uint32_t Align(std::uint64_t v, std::uint32_t a) { return static_cast<std::uint32_t>((v + a - 1) / a * a); }

}  // namespace

StubPacked PackWithStub(const std::string& stub_exe, const std::vector<TestResource>& resources, StubMode mode) {
  StubPacked packed;
  std::string b = stub_exe;
  const std::uint32_t pe = Get32(b, 0x3C), coff = pe + 4, optional = coff + 20;
  const std::uint32_t sections = static_cast<unsigned char>(b[coff + 2]) | static_cast<unsigned char>(b[coff + 3]) << 8;
  const std::uint32_t optional_size = static_cast<unsigned char>(b[coff + 16]) | static_cast<unsigned char>(b[coff + 17]) << 8;
  const std::uint32_t table_end = optional + optional_size + 40 * sections;
  // Each section header takes 40 bytes; two more must end within SizeOfHeaders, or they would
  // overwrite section contents.
  if (table_end + 80 > Get32(b, optional + 60)) throw std::runtime_error("no room for two more sections");

  // The original program's part: its resources, then its entry code.
  packed.region_rva = Align(Get32(b, optional + 56), 0x1000);
  // The tree is built for its final address because resource data entries hold RVAs. It is kept
  // apart from the region since the directory needs its size without padding.
  const std::string tree = BuildResourceSection(resources, packed.region_rva);
  packed.region = tree;
  packed.region.resize(Align(packed.region.size(), 16), '\0');
  packed.entry = packed.region_rva + static_cast<std::uint32_t>(packed.region.size());
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  packed.region += std::string("\x55\x8B\xEC\x83\xC4\xF0\xB8\x00\x00\x00\x00\x5D\xC3", 13);  // a Delphi program's start
  const std::uint32_t region_size = Align(packed.region.size(), 0x1000);

  std::string data;
  // Five 32-bit fields precede the compressed bytes; the last is the unpacked size.
  for (const std::uint32_t field : {0x31444B50u, static_cast<std::uint32_t>(mode), packed.entry, packed.region_rva,
                                    static_cast<std::uint32_t>(packed.region.size())})
    AppendLe(data, field, 4);
  data += NrvEncode(NrvMethod::B, packed.region);
  const std::uint32_t data_rva = packed.region_rva + region_size;
  const std::uint32_t data_at = Align(b.size(), 0x200);
  // The region's section has no raw data, only memory. Each replacement swaps 40 bytes for 40, so
  // file offsets stay valid.
  b.replace(table_end, 40, SectionEntry(".nsp0", region_size, packed.region_rva, 0, 0, 0xE0000080));
  b.replace(table_end + 40, 40, SectionEntry(".nsp1", static_cast<std::uint32_t>(data.size()), data_rva,
                                       Align(data.size(), 0x200), data_at, 0xE0000040));
  PutLe(b, coff + 2, sections + 2, 2);
  PutLe(b, optional + 56, data_rva + Align(data.size(), 0x1000), 4);
  // In a PE32 optional header the data directories start at 96, and the resource entry is the
  // third, 16 bytes further.
  PutLe(b, optional + 96 + 16, packed.region_rva, 4);
  PutLe(b, optional + 96 + 20, tree.size(), 4);
  // Pads to the offset already written in the section header: a file of 0x1A30 bytes grows to
  // 0x1C00 before the data is appended.
  b.resize(data_at, '\0');
  b += data;
  b.resize(data_at + Align(data.size(), 0x200), '\0');
  packed.bytes = std::move(b);
  return packed;
}

StubPacked PackWithCopyStub(const std::vector<TestResource>& resources) {
  StubPacked packed;
  constexpr std::uint32_t kBase = 0x400000, kRegion = 0x1000;
  packed.region_rva = kRegion;
  const std::string tree = BuildResourceSection(resources, kRegion);
  packed.region = tree;
  packed.region.resize(Align(packed.region.size(), 16), '\0');
  packed.entry = kRegion + static_cast<std::uint32_t>(packed.region.size());
  packed.region += std::string("\x55\x8B\xEC\x5D\xC3", 5);
  const std::uint32_t region_size = Align(packed.region.size(), 0x1000);
  const std::uint32_t stub_rva = kRegion + region_size;
  std::string stub;
  stub += '\x60';  // pushad
  stub += '\xBE';  // mov esi, the copy
  AppendLe(stub, kBase + stub_rva + 0x40, 4);
  stub += '\xBF';  // mov edi, the program's part
  AppendLe(stub, kBase + kRegion, 4);
  stub += '\xB9';  // mov ecx, its size
  AppendLe(stub, packed.region.size(), 4);
  stub += "\xF3\xA4\x61\xE9";  // rep movsb; popad; jmp
  // The displacement counts from the end of its own four bytes. The stub is 20 bytes long here, so
  // with entry 0x1200 and stub 0x2000 it is 0x1200 - 0x2018, stored wrapped as FFFFF1E8.
  AppendLe(stub, kBase + packed.entry - (kBase + stub_rva + static_cast<std::uint32_t>(stub.size()) + 4), 4);
  // The copy must begin at exactly 0x40, the offset loaded into ESI above.
  stub.resize(0x40, '\xCC');
  stub += packed.region;
  ImageSpec plan;
  plan.image_base = kBase;
  plan.sections = {{".nsp0", std::string(region_size, '\0'), 0xE0000040}, {".nsp1", stub, 0xE0000060}};
  plan.entry_point = stub_rva;
  BuiltImage image = BuildImage(plan);
  // The resource directory is the program's, inside the part the stub fills.
  const std::uint32_t optional = image.pe_offset + 24;
  PutLe(image.bytes, optional + 96 + 16, kRegion, 4);
  PutLe(image.bytes, optional + 96 + 20, tree.size(), 4);
  packed.bytes = std::move(image.bytes);
  return packed;
}

}  // namespace formdig::testing
