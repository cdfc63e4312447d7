// Builds images as UPX packs them (win32/pe and win64/pe), without UPX: an
// original image with a code section and resources, compressed with our
// own NRV encoder or liblzma, behind UPX's pack header, loader entry and
// rewritten resource directory. Damage variants stand for scrambled and
// hostile files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/pe_writer.h"

namespace formdig::testing {

enum class UpxDamage {
  None,
  WipedHeader,       // ident and pack header zeroed: the loader and trial decoding
  WipedMagic,        // only magic, version and format zeroed: the damaged-header path
  AbsurdSize,        // u_len of gigabytes, the checksum fixed to match
  ZeroedBlock,       // the compressed bytes zeroed
  Truncated,         // the file cut in the middle of the block
  BadChecksum,       // one compressed byte changed, the header left as it was
};

struct UpxSpec {
  bool pe32_plus = false;
  std::uint8_t method = 8;  // 2 NRV2B, 5 NRV2D, 8 NRV2E, 14 LZMA
  UpxDamage damage = UpxDamage::None;
  std::uint32_t original_time_stamp = 0x2A425E19;
  // RCDATA and other resources of the original; RT_VERSION (16) ones stay
  // uncompressed, as UPX keeps them.
  std::vector<TestResource> resources;
  // The original code section at RVA 0x1000 (at most 4 KiB); some bytes of
  // no meaning when empty.
  std::string code;
};

std::string BuildUpxImage(const UpxSpec& layout);

}  // namespace formdig::testing
