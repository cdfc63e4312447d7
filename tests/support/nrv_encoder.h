// A small NRV2B/NRV2D/NRV2E encoder in UPX's 32-bit bit-buffer form, so
// that tests can build packed images themselves: literals, a greedy match
// finder, and the end marker.
#pragma once

#include <string>
#include <string_view>

#include "unpack/nrv_decoder.h"

namespace formdig::testing {

std::string NrvEncode(NrvMethod method, std::string_view data);

// UPX's LZMA block: properties 1A 03 (lc 3, lp 0, pb 2), then an LZMA1
// stream without an end marker, made with liblzma.
std::string LzmaEncodeForUpx(std::string_view data);

}  // namespace formdig::testing
