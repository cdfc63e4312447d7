/*
 * Decodes a raw LZMA1 stream that follows two property bytes, using liblzma. Decode does the work
 * for both public functions: ReadProperties fills the options, a raw decoder is set up from them,
 * and output is appended to out piece by piece. LzmaDecodeExact judges the result by the number of
 * bytes gained, while LzmaDecodePrefix drops the status and keeps whatever came out.
 */
#include "unpack/lzma_decoder.h"

#include <lzma.h>

#include <algorithm>

namespace formdig {

namespace {

// byte0 = ((lc + lp) << 3) | pb, byte1 = (lp << 4) | lc.
bool ReadProperties(std::span<const std::uint8_t> input, lzma_options_lzma& options) {
  if (input.size() < 2) return false;
  const unsigned pb = input[0] & 7, lc = input[1] & 15, lp = input[1] >> 4;
  // The two bytes overlap, which serves as a check: with lc 3, lp 0 and pb 2 they are 0x1A and
  // 0x03, and 0x1A >> 3 is 3 again.
  if (pb > 4 || lp > 4 || lc > 8 || (input[0] >> 3) != lc + lp) return false;
  options = lzma_options_lzma{};
  options.lc = lc;
  options.lp = lp;
  options.pb = pb;
  return true;
}

// Runs the decoder over the input into out, up to size bytes; returns the
// last status. Output written before an error stays in out.
lzma_ret Decode(std::span<const std::uint8_t> input, std::size_t size, bool exact, std::vector<std::uint8_t>& out) {
  lzma_options_lzma options;
  if (!ReadProperties(input, options)) return LZMA_OPTIONS_ERROR;
  // No match reaches further back than the output so far.
  options.dict_size = static_cast<std::uint32_t>(std::max<std::size_t>(size, 4096));
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<std::uint32_t>(size);
  options.ext_size_high = static_cast<std::uint32_t>(std::uint64_t{size} >> 32);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_ret status = lzma_raw_decoder(&stream, filters);
  if (status != LZMA_OK) return status;
  const std::size_t start = out.size();
  stream.next_in = input.data() + 2;
  stream.avail_in = input.size() - 2;
  constexpr std::size_t kPiece = 1 << 16;
  while (status == LZMA_OK && out.size() - start < size) {
    const std::size_t at = out.size();
    // Growing out by at most 64 KiB at a time keeps a large size from allocating much for a short
    // input. For 100000 bytes the pieces are 65536 and 34464.
    const std::size_t room = std::min(kPiece, size - (at - start));
    out.resize(at + room);
    stream.next_out = out.data() + at;
    stream.avail_out = room;
    status = lzma_code(&stream, stream.avail_in ? LZMA_RUN : LZMA_FINISH);
    out.resize(at + (room - stream.avail_out));
    // Without exact, input used up with room left means nothing more will come.
    if (status == LZMA_OK && stream.avail_in == 0 && stream.avail_out != 0 && !exact) break;
  }
  lzma_end(&stream);
  return status;
}

}  // namespace

std::string LzmaDecodeExact(std::span<const std::uint8_t> input, std::size_t size, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  const lzma_ret status = Decode(input, size, true, out);
  if (status == LZMA_OPTIONS_ERROR) return "bad LZMA properties";
  // The count decides, not the status: the loop can stop at size bytes with LZMA_OK, before an end
  // is reported.
  if (out.size() - start != size) return status == LZMA_MEMLIMIT_ERROR || status == LZMA_MEM_ERROR
                                              ? "not enough memory for LZMA"
                                              : "LZMA data broken or cut short";
  return "";
}

void LzmaDecodePrefix(std::span<const std::uint8_t> input, std::size_t max_output, std::vector<std::uint8_t>& out) {
  Decode(input, max_output, false, out);
}

}  // namespace formdig
