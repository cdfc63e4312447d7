/*
 * Builds a packed PE file in memory, from the inside out. BuildUpxImage lays out the original
 * image, zeroes its resource directory and the resources kept uncompressed, compresses the result
 * with a copy of its headers, then wraps the block in an outer header, a loader start and a new
 * resource directory. Later steps need sizes and addresses from earlier ones, and the original
 * resource RVAs have to be read before the directory holding them is zeroed. Damage comes last, on
 * the finished bytes, apart from the absurd size, which has to be in place before the header
 * checksum.
 */
#include "tests/support/upx_writer.h"

#include <map>

#include "image/resource_tree.h"
#include "unpack/upx_unpacker.h"
#include "platform/byte_writer.h"
#include "tests/support/nrv_encoder.h"

#include <stdexcept>

namespace formdig::testing {

namespace {

// The image string starts at this RVA, so an RVA minus 0x1000 is an offset in it.
constexpr std::uint32_t kRvaMin = 0x1000;
// Leaves 0x1000 bytes before it for code.
constexpr std::uint32_t kOriginalResourceRva = 0x2000;

std::uint32_t Get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the high byte down; the cast to unsigned stops bytes of 0x80 and up from
  // sign-extending.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}
// Rounds up to a multiple of a: 0x1234 with 0x1000 gives 0x2000, and 0x2000 stays as it is.
std::uint32_t Align(std::uint64_t v, std::uint32_t a) { return static_cast<std::uint32_t>((v + a - 1) / a * a); }

// A PE header from "PE\0\0": COFF header, optional header with 16 data
// directories; fields left 0 are of no interest here.
std::string PeHeader(bool plus, std::uint16_t sections, std::uint32_t stamp, std::uint32_t entry,
                     std::uint32_t size_of_image, std::uint32_t resource_rva, std::uint32_t resource_size) {
  // 24 bytes of signature and COFF header, then 240 or 224 of optional header.
  std::string h(plus ? 264 : 248, '\0');
  h.replace(0, 4, std::string("PE\0\0", 4));
  PutLe(h, 4, plus ? 0x8664 : 0x14C, 2);
  PutLe(h, 6, sections, 2);
  PutLe(h, 8, stamp, 4);
  PutLe(h, 20, plus ? 240 : 224, 2);
  PutLe(h, 22, plus ? 0x22 : 0x102, 2);
  PutLe(h, 24, plus ? 0x20B : 0x10B, 2);
  PutLe(h, 24 + 16, entry, 4);
  if (plus) PutLe(h, 24 + 24, 0x140000000ULL, 8);
  else PutLe(h, 24 + 28, 0x400000, 4);
  PutLe(h, 24 + 32, 0x1000, 4);
  PutLe(h, 24 + 36, 0x200, 4);
  PutLe(h, 24 + 56, size_of_image, 4);
  PutLe(h, 24 + 60, 0x400, 4);
  PutLe(h, 24 + 68, 2, 2);
  // The directory count sits in the four bytes before the directories; at eight bytes each, the
  // resource entry, number 2, starts 16 in.
  const std::size_t directories = 24 + (plus ? 112 : 96);
  PutLe(h, directories - 4, 16, 4);
  PutLe(h, directories + 16, resource_rva, 4);
  PutLe(h, directories + 20, resource_size, 4);
  return h;
}


}  // namespace

std::string BuildUpxImage(const UpxSpec& layout) {
  const bool plus = layout.pe32_plus;
  // 1. The original image from rvamin: code, then the resource section.
  const std::vector<TestResource>& items = layout.resources;
  std::vector<std::uint32_t> entries;
  std::string rsrc = BuildResourceSection(items, kOriginalResourceRva, &entries);
  const std::uint32_t rsrc_vsize = static_cast<std::uint32_t>(rsrc.size());
  std::string image(kOriginalResourceRva - kRvaMin, '\0');
  for (std::size_t i = 0; i < 0x300; ++i) image[i] = static_cast<char>(0x90 ^ (i * 7));  // some code
  // Longer code would make the replace below grow the image and move the resources off their RVA.
  if (layout.code.size() > kOriginalResourceRva - kRvaMin) throw std::length_error("the test's code is too large");
  image.replace(0, layout.code.size(), layout.code);
  // Starting from the section size means that, with no resources, the whole section is cleared
  // below.
  std::uint32_t first_data = static_cast<std::uint32_t>(rsrc.size());
  std::vector<std::uint32_t> original_rva(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    original_rva[i] = Get32(rsrc, entries[i]);
    first_data = std::min(first_data, original_rva[i] - kOriginalResourceRva);
  }
  // 2. Kept resources (RT_VERSION) and the directory are zeroed in the image.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].type == 16)
      rsrc.replace(original_rva[i] - kOriginalResourceRva, items[i].data.size(), items[i].data.size(), '\0');
  rsrc.replace(0, first_data, first_data, '\0');
  rsrc.resize(Align(rsrc.size(), 0x1000), '\0');
  image += rsrc;
  const std::uint32_t size_of_image = kRvaMin + static_cast<std::uint32_t>(image.size());

  // 3. The payload: the image, a copy of its PE header and section table,
  //    the icon count, and the offset of the header copy.
  const std::uint32_t header_at = static_cast<std::uint32_t>(image.size());
  std::string payload = image;
  payload += PeHeader(plus, 2, layout.original_time_stamp, kRvaMin, size_of_image, kOriginalResourceRva, rsrc_vsize);
  payload += SectionEntry(".text", 0x1000, kRvaMin, 0x400, 0x400, 0x60000020);
  payload += SectionEntry(".rsrc", rsrc_vsize, kOriginalResourceRva, Align(rsrc_vsize, 0x200), 0x800, 0x40000040);
  payload.append(2, '\0');
  PutLe(payload, payload.size(), header_at, 4);
  const auto u_len = static_cast<std::uint32_t>(payload.size());
  std::string block;
  switch (layout.method) {
    case 2: block = NrvEncode(NrvMethod::B, payload); break;
    case 5: block = NrvEncode(NrvMethod::D, payload); break;
    case 14: block = LzmaEncodeForUpx(payload); break;
    // Method 8 lands here, as does a number not listed; the pack header still records the number
    // as given.
    default: block = NrvEncode(NrvMethod::E, payload); break;
  }
  const auto c_len = static_cast<std::uint32_t>(block.size());

  // 4. The packed file: UPX0 (no raw data), UPX1 (block and loader), .rsrc.
  const std::uint32_t upx1_rva = Align(kRvaMin + u_len, 0x1000);
  const std::uint32_t stub_at = Align(c_len, 16);
  std::string upx1 = block;
  upx1.resize(stub_at, '\0');
  const std::uint32_t entry = upx1_rva + stub_at;
  if (plus) {
    upx1 += std::string("\x53\x56\x57\x55\x48\x8D\x35", 7);
    // Relative to the byte after it: seven bytes before and four of its own make 11. The block
    // lies before the entry, so the value is negative and wraps to its two's complement.
    PutLe(upx1, upx1.size(), upx1_rva - (entry + 11), 4);
    upx1 += std::string("\x48\x8D\xBE", 3);
    PutLe(upx1, upx1.size(), kRvaMin - upx1_rva, 4);
  } else {
    upx1 += "\x60\xBE";
    // Absolute here, so it includes the image base that PeHeader writes for PE32.
    PutLe(upx1, upx1.size(), 0x400000 + upx1_rva, 4);
    upx1 += "\x8D\xBE";
    PutLe(upx1, upx1.size(), kRvaMin - upx1_rva, 4);
    upx1 += "\x57\x83\xCD\xFF";
  }
  upx1.resize(Align(upx1.size() + 16, 0x200), '\xCC');
  const std::uint32_t upx1_vsize = Align(upx1.size(), 0x1000);
  const std::uint32_t rsrc_rva = upx1_rva + upx1_vsize;
  // The new directory: compressed leaves keep their original RVAs, kept ones
  // point past a u32 holding their original RVA.
  std::vector<TestResource> packed_items = items;
  for (std::size_t i = 0; i < packed_items.size(); ++i) {
    if (packed_items[i].type == 16) {
      std::string prefixed(4, '\0');
      PutLe(prefixed, 0, original_rva[i], 4);
      packed_items[i].data = prefixed + packed_items[i].data;
    } else {
      packed_items[i].data.clear();
    }
  }
  std::vector<std::uint32_t> packed_entries;
  std::string packed_rsrc = BuildResourceSection(packed_items, rsrc_rva, &packed_entries);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].type == 16) {
      // Steps over the four-byte prefix to the data itself.
      PutLe(packed_rsrc, packed_entries[i], Get32(packed_rsrc, packed_entries[i]) + 4, 4);
    } else {
      PutLe(packed_rsrc, packed_entries[i], original_rva[i], 4);
    }
    // The builder was given edited data, either emptied or four bytes longer, so the original size
    // goes back in.
    PutLe(packed_rsrc, packed_entries[i] + 4, items[i].data.size(), 4);
  }
  const std::uint32_t rsrc_raw = Align(packed_rsrc.size(), 0x200);

  std::string file(0x400, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  PutLe(file, 0x3C, 0x40, 4);
  std::string header = PeHeader(plus, 3, 0, entry, rsrc_rva + Align(packed_rsrc.size(), 0x1000), rsrc_rva,
                                static_cast<std::uint32_t>(packed_rsrc.size()));
  file.replace(0x40, header.size(), header);
  // Even the larger header and three 40-byte entries end at 0x1C0, well before the ident at 0x3DB.
  const std::size_t table = 0x40 + header.size();
  file.replace(table, 40, SectionEntry("UPX0", upx1_rva - kRvaMin, kRvaMin, 0, 0x400, 0xE0000080));
  file.replace(table + 40, 40, SectionEntry("UPX1", upx1_vsize, upx1_rva, static_cast<std::uint32_t>(upx1.size()), 0x400, 0xE0000040));
  file.replace(table + 80, 40, SectionEntry(".rsrc", static_cast<std::uint32_t>(packed_rsrc.size()), rsrc_rva, rsrc_raw,
                                            0x400 + static_cast<std::uint32_t>(upx1.size()), 0xC0000040));
  // Ident and pack header just before the block.
  file.replace(0x3DB, 5, std::string("4.23\0", 5));
  std::string pack(32, '\0');
  pack.replace(0, 4, "UPX!");
  pack[4] = 13;
  pack[5] = static_cast<char>(plus ? 36 : 9);
  pack[6] = static_cast<char>(layout.method);
  pack[7] = 8;
  PutLe(pack, 8, Adler32(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), 4);
  PutLe(pack, 12, Adler32(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()), 4);
  PutLe(pack, 16, layout.damage == UpxDamage::AbsurdSize ? 0xC0000000u : u_len, 4);
  PutLe(pack, 20, c_len, 4);
  PutLe(pack, 24, 0x200000, 4);
  // Sums bytes 4 to 30, leaving out the magic and the checksum byte itself; it must run after the
  // other fields are set.
  const auto checksum = [&] {
    unsigned sum = 0;
    for (int i = 4; i < 31; ++i) sum += static_cast<std::uint8_t>(pack[i]);
    pack[31] = static_cast<char>(sum % 251);
  };
  checksum();
  file.replace(0x3E0, 32, pack);
  file += upx1;
  file += packed_rsrc;
  file.resize(0x400 + upx1.size() + rsrc_raw, '\0');

  // 5. Damage.
  switch (layout.damage) {
    // 0x25 covers the five ident bytes and the 32 of the pack header.
    case UpxDamage::WipedHeader: file.replace(0x3DB, 0x25, 0x25, '\0'); break;
    case UpxDamage::WipedMagic: file.replace(0x3E0, 6, 6, '\0'); break;
    case UpxDamage::ZeroedBlock: file.replace(0x400, c_len, c_len, '\0'); break;
    // Cuts off the loader and the resources as well.
    case UpxDamage::Truncated: file.resize(0x400 + c_len / 2); break;
    // XOR with a nonzero mask always changes the byte, so the stored checksum of the block no
    // longer matches.
    case UpxDamage::BadChecksum: file[0x400 + c_len / 2] = static_cast<char>(file[0x400 + c_len / 2] ^ 0x55); break;
    default: break;
  }
  return file;
}

}  // namespace formdig::testing
