// UPX's LZMA method: two property bytes, then an LZMA1 stream without an
// end marker (one is accepted at the end too), decoded through liblzma.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace formdig {

// Decodes exactly size bytes into out; an error when the stream gives fewer
// or is broken.
std::string LzmaDecodeExact(std::span<const std::uint8_t> input, std::size_t size, std::vector<std::uint8_t>& out);

// Decodes as much as the input gives, at most max_output bytes, keeping what
// came out before a broken or cut-off part: for blocks whose size is unknown.
void LzmaDecodePrefix(std::span<const std::uint8_t> input, std::size_t max_output, std::vector<std::uint8_t>& out);

}  // namespace formdig
