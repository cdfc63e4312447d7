// The NRV2B, NRV2D and NRV2E decompressors of UPX's PE formats, in their
// 32-bit bit-buffer ("LE32") form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace formdig {

enum class NrvMethod { B, D, E };

struct NrvResult {
  std::string error;        // empty on success
  std::size_t consumed = 0; // input bytes read, up to and with the end marker
};

// Decodes from input until the end marker, appending to out. The output may
// not grow past max_output bytes; every read and every copy is checked, so
// no input, however broken, reads or writes out of bounds, and the time is
// linear in the output.
NrvResult NrvDecode(NrvMethod method, std::span<const std::uint8_t> input, std::size_t max_output,
                    std::vector<std::uint8_t>& out);

}  // namespace formdig
