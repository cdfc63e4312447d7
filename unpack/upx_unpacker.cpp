#include "unpack/upx_unpacker.h"

#include <algorithm>
#include <optional>

#include "unpack/lzma_decoder.h"
#include "unpack/nrv_decoder.h"

namespace formdig {

namespace {

constexpr std::uint32_t kMagic = 0x21585055;  // "UPX!"
constexpr std::uint8_t kFormatWin32 = 9;
constexpr std::uint8_t kFormatWin64 = 36;
constexpr std::uint32_t kMaxBlob = 64u << 20;

enum Method : std::uint8_t { kNrv2b = 2, kNrv2d = 5, kNrv2e = 8, kLzma = 14 };

bool KnownMethod(std::uint8_t method) {
  return method == kNrv2b || method == kNrv2d || method == kNrv2e || method == kLzma;
}

const char* MethodName(std::uint8_t method) {
  switch (method) {
    case kNrv2b: return "NRV2B";
    case kNrv2d: return "NRV2D";
    case kNrv2e: return "NRV2E";
    default: return "LZMA";
  }
}

struct PackHeader {
  std::uint64_t offset = 0;  // in the file; the block follows its 32 bytes
  std::uint8_t method = 0;
  std::uint32_t u_adler = 0, c_adler = 0, u_len = 0, c_len = 0;
};

// What the packed image's headers allow: the block decompresses into
// [UPX0.vaddr, UPX1.vaddr + UPX1.vsize), and never past the hard cap.
std::uint64_t UnpackLimit(const PeImage& image) {
  const auto& s = image.Sections();
  const std::uint64_t end = std::uint64_t{s[1].virtual_address} + s[1].virtual_size;
  const std::uint64_t limit = end > s[0].virtual_address ? end - s[0].virtual_address : 0;
  return std::min<std::uint64_t>(limit, kMaxUnpackedSize);
}

bool PlausibleSizes(const PackHeader& h, const PeImage& image) {
  return h.c_len >= 2 && h.c_len < h.u_len && image.FileBytes().Contains(h.offset + 32, h.c_len) &&
         h.u_len <= UnpackLimit(image);
}

// The 32-byte header of UPX's PE formats at offset, checked as UPX checks it.
std::optional<PackHeader> CheckedHeader(const PeImage& image, std::uint64_t offset) {
  const ByteReader& file = image.FileBytes();
  const auto bytes = file.Bytes(offset, 32);
  if (!bytes || *ByteReader(*bytes).Read<std::uint32_t>(0) != kMagic) return std::nullopt;
  const auto& b = *bytes;
  unsigned sum = 0;
  for (int i = 4; i < 31; ++i) sum += b[static_cast<std::size_t>(i)];
  const std::uint8_t version = b[4], format = b[5];
  if (version < 10 || version == 0xFF || sum % 251 != b[31]) return std::nullopt;
  const bool format_fits = (format == kFormatWin32 && image.Machine() == kMachineI386) ||
                           (format == kFormatWin64 && image.Machine() == kMachineAmd64);
  const ByteReader r(b);
  PackHeader h{offset, b[6], *r.Read<std::uint32_t>(8), *r.Read<std::uint32_t>(12), *r.Read<std::uint32_t>(16),
               *r.Read<std::uint32_t>(20)};
  if (!format_fits || !KnownMethod(h.method) || !PlausibleSizes(h, image)) return std::nullopt;
  return h;
}

// UPX's own search: 1024 bytes from 64 before UPX1's raw data; for the
// oldest layout, 1024 bytes of the third section's raw data.
std::optional<PackHeader> FindHeader(const PeImage& image) {
  const auto& sections = image.Sections();
  const auto search = [&](std::uint64_t from) -> std::optional<PackHeader> {
    for (std::uint64_t at = from; at < from + 1024; ++at)
      if (auto h = CheckedHeader(image, at)) return h;
    return std::nullopt;
  };
  const std::uint64_t upx1 = sections[1].raw_offset;
  if (auto h = search(upx1 >= 64 ? upx1 - 64 : 0)) return h;
  if (sections.size() >= 3) return search(sections[2].raw_offset);
  return std::nullopt;
}

bool HasUpxSectionNames(const PeImage& image) { return image.Sections()[0].name.rfind("UPX", 0) == 0; }

// The block's start as the loader finds it: i386 "60 BE imm32 8D BE" (mov
// esi, block VA); amd64 "53 56 57 55 48 8D 35 rel32 48 8D BE" (lea rsi,
// [rip + rel32]). nullopt when the entry point holds no such loader.
std::optional<std::uint32_t> StubBlockRva(const PeImage& image) {
  const auto at = image.RvaToOffset(image.EntryPoint(), 18);
  if (!at) return std::nullopt;
  const auto code = *image.FileBytes().Bytes(*at, 18);
  const ByteReader r(code);
  if (image.Machine() == kMachineI386 && code[0] == 0x60 && code[1] == 0xBE && code[6] == 0x8D && code[7] == 0xBE)
    return static_cast<std::uint32_t>(*r.Read<std::uint32_t>(2) - image.ImageBase());
  if (image.Machine() == kMachineAmd64 && code[0] == 0x53 && code[1] == 0x56 && code[2] == 0x57 && code[3] == 0x55 &&
      code[4] == 0x48 && code[5] == 0x8D && code[6] == 0x35 && code[11] == 0x48 && code[12] == 0x8D && code[13] == 0xBE)
    return static_cast<std::uint32_t>(image.EntryPoint() + 11 + *r.Read<std::uint32_t>(7));
  return std::nullopt;
}

struct ExtraInfo {
  std::uint32_t resource_rva = 0;
  std::uint32_t time_stamp = 0;
  std::uint64_t header_at = 0;  // of the "PE\0\0" copy in the block
  std::uint16_t sections = 0;
};

// The trailer UPX appends to the image: copies of the original PE header
// (fixed size, 16 data directories) and section table, then optional
// fields, then the u32 offset of the header copy as the last 4 bytes.
std::uint64_t HeaderCopySize(const PeImage& packed) {
  return 4 + sizeof(CoffFileHeader) + (packed.Is64() ? sizeof(Pe32PlusHeader) : sizeof(Pe32Header)) +
         16 * sizeof(DataDirectoryEntry);
}

std::optional<ExtraInfo> HeaderCopyAt(const std::vector<std::uint8_t>& image_bytes, std::uint64_t at,
                                      const PeImage& packed, std::uint64_t end) {
  const ByteReader r(std::span<const std::uint8_t>(image_bytes.data(), end));
  const auto signature = r.Read<std::uint32_t>(at);
  const auto file = r.View<CoffFileHeader>(at + 4);
  const std::uint64_t optional = at + 4 + sizeof(CoffFileHeader);
  const auto magic = r.Read<std::uint16_t>(optional);
  if (!signature || *signature != kPeSignature || !file || file->machine != packed.Machine() ||
      file->number_of_sections < 1 || file->number_of_sections > 96 || !magic ||
      *magic != (packed.Is64() ? kPe32PlusMagic : kPe32Magic))
    return std::nullopt;
  const std::uint16_t sections = file->number_of_sections;
  if (!r.Contains(at, HeaderCopySize(packed) + sizeof(CoffSection) * sections)) return std::nullopt;
  const std::uint64_t directories = optional + (packed.Is64() ? sizeof(Pe32PlusHeader) : sizeof(Pe32Header));
  const auto resources = *r.View<DataDirectoryEntry>(directories + sizeof(DataDirectoryEntry) * kResourceDirectory);
  return ExtraInfo{resources.rva, file->time_date_stamp, at, sections};
}

std::optional<ExtraInfo> ReadExtraInfo(const std::vector<std::uint8_t>& out, const PeImage& packed) {
  if (out.size() < 4) return std::nullopt;
  const ByteReader r(out);
  const std::uint64_t at = *r.Read<std::uint32_t>(out.size() - 4);
  if (at + 4 + HeaderCopySize(packed) + sizeof(CoffSection) > out.size()) return std::nullopt;
  return HeaderCopyAt(out, at, packed, out.size() - 4);
}

// An LZMA block of unknown size ends right after its trailer: a "PE\0\0"
// whose tables and optional fields are followed by a u32 holding its own
// offset.
std::optional<std::size_t> FindTrailerEnd(const std::vector<std::uint8_t>& out, const PeImage& packed) {
  const std::uint64_t header_size = HeaderCopySize(packed);
  const ByteReader r(out);
  for (std::size_t p = 0; p + header_size + sizeof(CoffSection) + 4 <= out.size(); ++p) {
    if (out[p] != 'P' || out[p + 1] != 'E' || out[p + 2] || out[p + 3]) continue;
    const auto file = r.View<CoffFileHeader>(p + 4);
    const std::uint64_t base = p + header_size + sizeof(CoffSection) * (file ? file->number_of_sections : 0);
    for (const unsigned optional : {0u, 2u, 5u, 7u, 8u, 10u, 13u, 15u}) {
      const auto self = r.Read<std::uint32_t>(base + optional);
      if (self && *self == p && HeaderCopyAt(out, p, packed, base + optional)) return base + optional + 4;
    }
  }
  return std::nullopt;
}

NrvMethod ToNrv(std::uint8_t method) {
  return method == kNrv2b ? NrvMethod::B : method == kNrv2d ? NrvMethod::D : NrvMethod::E;
}

// Exactly u_len bytes from c_len bytes, as the header says.
std::string DecodeBlock(std::uint8_t method, std::span<const std::uint8_t> input, std::uint32_t u_len,
                        std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(u_len);
  if (method == kLzma) return LzmaDecodeExact(input, u_len, out);
  const NrvResult result = NrvDecode(ToNrv(method), input, u_len, out);
  if (!result.error.empty()) return result.error;
  if (out.size() != u_len) return "compressed data ends early";
  return "";
}

}  // namespace

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kBase = 65521;
  std::uint32_t a = 1, b = 0;
  while (size > 0) {
    const std::size_t run = std::min<std::size_t>(size, 5552);  // no overflow before the modulo
    for (std::size_t i = 0; i < run; ++i) {
      a += data[i];
      b += a;
    }
    a %= kBase;
    b %= kBase;
    data += run;
    size -= run;
  }
  return (b << 16) | a;
}

namespace {

// How far unpacking came.
struct UpxOutcome {
  bool found = false;
  std::string error;
  std::string method;
};

struct Block {
  std::vector<std::uint8_t> out;
  std::uint8_t method = 0;
  std::optional<ExtraInfo> extra;
};

// Finds, checks and decompresses the block; outcome.found and
// outcome.error say how far it came.
Block UnpackBlock(const PeImage& image, UpxOutcome& outcome) {
  Block result;
  std::vector<std::uint8_t>& out = result.out;
  const auto& sections = image.Sections();
  if ((image.Machine() != kMachineI386 && image.Machine() != kMachineAmd64) || sections.size() < 2) return result;
  const auto header = FindHeader(image);
  const auto stub_block = StubBlockRva(image);
  if (!header && !stub_block && !HasUpxSectionNames(image)) return result;
  outcome.found = true;

  const ByteReader& file = image.FileBytes();
  const std::uint64_t limit = UnpackLimit(image);
  std::uint8_t& method = result.method;

  if (header) {
    const auto input = *file.Bytes(header->offset + 32, header->c_len);
    if (Adler32(input.data(), input.size()) != header->c_adler) {
      outcome.error = "its compressed data fails the checksum of its UPX header";
      return result;
    }
    method = header->method;
    if (const std::string error = DecodeBlock(method, input, header->u_len, out); !error.empty()) {
      outcome.error = "UPX " + std::string(MethodName(method)) + " data: " + error;
      return result;
    }
    if (Adler32(out.data(), out.size()) != header->u_adler) {
      outcome.error = "its unpacked data fails the checksum of its UPX header";
      return result;
    }
  } else {
    // A scrambled file: the block start from the loader, or from the
    // sections' layout when they still carry UPX's names.
    std::optional<std::uint64_t> block;
    if (stub_block) block = image.RvaToOffset(*stub_block, 1);
    if (!block && HasUpxSectionNames(image) && file.Contains(sections[1].raw_offset, 1)) block = sections[1].raw_offset;
    if (!block) {
      outcome.error = "its UPX header is gone and its loader cannot be read";
      return result;
    }
    // A damaged header still stands in the 32 bytes before the block; its
    // sizes are trusted only when the block's checksum agrees.
    PackHeader damaged;
    if (*block >= 32) {
      const ByteReader r(*file.Bytes(*block - 32, 32));
      damaged = PackHeader{*block - 32, *r.Read<std::uint8_t>(6), 0, *r.Read<std::uint32_t>(12),
                           *r.Read<std::uint32_t>(16), *r.Read<std::uint32_t>(20)};
    }
    if (*block >= 32 && KnownMethod(damaged.method) && PlausibleSizes(damaged, image) &&
        Adler32(file.Bytes(*block, damaged.c_len)->data(), damaged.c_len) == damaged.c_adler &&
        DecodeBlock(damaged.method, *file.Bytes(*block, damaged.c_len), damaged.u_len, out).empty()) {
      method = damaged.method;
    } else {
      // No header at all: each method in turn; only a trailer of original
      // headers proves one right.
      const auto entry = image.RvaToOffset(image.EntryPoint(), 1);
      const std::uint64_t end = entry && *entry > *block ? *entry : file.size();
      const auto input = *file.Bytes(*block, end - *block);
      for (const std::uint8_t trial : {kNrv2e, kNrv2d, kNrv2b}) {
        out.clear();
        if (NrvDecode(ToNrv(trial), input, limit, out).error.empty() && ReadExtraInfo(out, image)) {
          method = trial;
          break;
        }
      }
      if (!method) {
        out.clear();
        LzmaDecodePrefix(input, limit, out);
        if (const auto trailer_end = FindTrailerEnd(out, image)) {
          out.resize(*trailer_end);
          method = kLzma;
        }
      }
      if (!method) {
        outcome.error = "its UPX header is gone and no method unpacks its data";
        return result;
      }
    }
  }

  result.extra = ReadExtraInfo(out, image);
  if (!result.extra) {
    outcome.error = "the unpacked data holds no copy of the original headers";
    return result;
  }
  outcome.method = MethodName(method);
  return result;
}

}  // namespace

bool ShowsUpx(const PeImage& image) {
  const auto& sections = image.Sections();
  if ((image.Machine() != kMachineI386 && image.Machine() != kMachineAmd64) || sections.size() < 2) return false;
  return FindHeader(image) || StubBlockRva(image) || HasUpxSectionNames(image);
}

UpxImage UnpackUpx(const PeImage& image) {
  UpxImage result;
  UpxOutcome outcome;
  Block block = UnpackBlock(image, outcome);
  result.found = outcome.found;
  result.error = outcome.error;
  result.method = outcome.method;
  if (!outcome.found || !outcome.error.empty()) return result;
  const auto& extra = block.extra;
  result.rvamin = image.Sections()[0].virtual_address;
  result.time_stamp = extra->time_stamp;
  result.resource_rva = extra->resource_rva;
  // The section table of the original program follows its header copy;
  // HeaderCopyAt has checked that it lies inside the block.
  const ByteReader r(block.out);
  const std::uint64_t table = extra->header_at + HeaderCopySize(image);
  for (std::uint32_t i = 0; i < extra->sections; ++i) {
    const auto s = *r.View<CoffSection>(table + sizeof(CoffSection) * i);
    result.sections.push_back({s.Name(), s.virtual_address, s.virtual_size, s.size_of_raw_data,
                               s.pointer_to_raw_data, s.characteristics});
  }
  const std::uint64_t optional = extra->header_at + 4 + sizeof(CoffFileHeader);
  if (image.Is64()) {
    if (const auto h = r.View<Pe32PlusHeader>(optional)) {
      result.image_base = h->image_base;
      result.entry_point = h->address_of_entry_point;
    }
  } else if (const auto h = r.View<Pe32Header>(optional)) {
    result.image_base = h->image_base;
    result.entry_point = h->address_of_entry_point;
  }
  if (!result.image_base) result.image_base = image.ImageBase();
  // The trailer and UPX's import and relocation lists follow the image;
  // no section of the original program covers them.
  result.memory = std::move(block.out);
  return result;
}

// Every leaf of the packed tree: data UPX kept lies in the packed resource
// section behind the directory; everything else at its original RVA in the
// unpacked image. A leaf found in neither is a damaged entry, left without
// data.
ResourceTree UpxResources(const PeImage& packed, const UpxImage& unpacked) {
  ResourceTree tree = packed.Resources();
  const std::vector<std::uint8_t>& out = unpacked.memory;
  // Leaves may share their data; they stop at the same cap as the unpacked
  // image itself.
  std::uint64_t total = 0;
  for (ResourceType& type : tree.types)
    for (ResourceName& name : type.names)
      for (ResourceLanguage& leaf : name.languages) {
        leaf.data.reset();
        if (leaf.size > kMaxBlob || total + leaf.size > kMaxUnpackedSize) continue;
        const auto kept =
            leaf.rva > packed.ResourceDirectoryRva() ? packed.RvaToOffset(leaf.rva, leaf.size) : std::nullopt;
        if (kept) {
          leaf.data = packed.FileBytes().Bytes(*kept, leaf.size);
        } else if (leaf.rva >= unpacked.rvamin && std::uint64_t{leaf.rva} - unpacked.rvamin + leaf.size <= out.size()) {
          leaf.data = std::span<const std::uint8_t>(out).subspan(leaf.rva - unpacked.rvamin, leaf.size);
        } else {
          continue;
        }
        total += leaf.size;
      }
  return tree;
}

}  // namespace formdig
