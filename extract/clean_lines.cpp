#include "extract/clean_lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/ascii.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace formdig {

namespace {

constexpr std::size_t kBlock = 16;

// Where in 16 bytes the NULs, CRs and LFs stand, a bit a byte.
struct BlockMarks {
  std::uint32_t nul = 0, cr = 0, lf = 0;
};

BlockMarks MarksOf(const char* bytes) {
  BlockMarks marks;
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  marks.nul = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
  marks.cr = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))));
  marks.lf = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
#else
  for (std::size_t i = 0; i < kBlock; ++i) {
    marks.nul |= std::uint32_t{bytes[i] == '\0'} << i;
    marks.cr |= std::uint32_t{bytes[i] == '\r'} << i;
    marks.lf |= std::uint32_t{bytes[i] == '\n'} << i;
  }
#endif
  return marks;
}

}  // namespace

bool CutCleanLines(std::string_view text, std::vector<std::string_view>& lines, std::size_t& length) {
  lines.clear();
  length = 0;
  bool found = false;
  std::size_t start = 0;  // of the line being cut
  // A CR in the last byte of a block wants an LF in the first of the next.
  std::uint32_t carried_cr = 0;
  char tail[kBlock];
  for (std::size_t at = 0; at < text.size(); at += kBlock) {
    const char* bytes = text.data() + at;
    const std::size_t count = std::min(kBlock, text.size() - at);
    if (count < kBlock) {
      // The last bytes, padded with bytes that are none of the three.
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, bytes, count);
      bytes = tail;
    }
    const BlockMarks marks = MarksOf(bytes);
    // Every LF right behind a CR and every CR right before an LF.
    if (marks.nul != 0 || marks.lf != (((marks.cr << 1) | carried_cr) & 0xFFFF)) return false;
    carried_cr = marks.cr >> (kBlock - 1);
    if (found) continue;
    for (std::uint32_t ends = marks.lf; ends != 0; ends &= ends - 1) {
      const std::size_t lf = at + static_cast<std::size_t>(std::countr_zero(ends));
      const std::string_view line(text.data() + start, lf - 1 - start);
      lines.push_back(line);
      start = lf + 1;
      if (line.size() == 3 && SameTextAscii(line, "end")) {
        found = true;
        length = start;
        break;
      }
    }
  }
  // The text ends with its last line's CR LF.
  if (carried_cr != 0 || (!text.empty() && text.back() != '\n')) return false;
  if (!found) lines.clear();
  return true;
}

}  // namespace formdig
