/*
 * Compresses test data in two ways. NrvEncode walks the input once, looks up one earlier position
 * by a hash of three bytes and writes either a literal or a match through BitWriter, with the
 * method deciding how offset and length are coded. LzmaEncodeForUpx leaves the work to liblzma and
 * puts two property bytes in front.
 */
#include "tests/support/nrv_encoder.h"

#include <lzma.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace formdig::testing {

namespace {

// Control bits and whole bytes share one string. Four bytes are reserved when the first bit of a
// word is written, and bytes written meanwhile go behind them, so a decoder that loads a word at
// its first bit finds everything in reading order.
class BitWriter {
 public:
  void Bit(unsigned bit) {
    // A new word is opened only when a bit needs it. Opening it as soon as the last is full would
    // put it before bytes the decoder reads first.
    if (!open_ || used_ == 32) {
      word_at_ = out_.size();
      out_.append(4, '\0');
      used_ = 0;
      open_ = true;
    }
    if (bit) {
      // Bits fill a little-endian word from the top: the first goes to position 31, which is bit 7
      // of the fourth byte.
      const unsigned position = 31 - used_;
      out_[word_at_ + position / 8] = static_cast<char>(out_[word_at_ + position / 8] | (1 << (position % 8)));
    }
    ++used_;
  }
  void Byte(std::uint8_t byte) { out_ += static_cast<char>(byte); }
  // The bits of v after its leading 1, each followed by 1 after the last, else 0.
  void Gamma(std::uint32_t v) {
    // v must not be 0, and 1 would write nothing. For 5, binary 101, the bits are 0 0 1 1.
    int top = 31;
    while (!(v >> top)) --top;
    for (int i = top - 1; i >= 0; --i) {
      Bit((v >> i) & 1);
      Bit(i == 0);
    }
  }
  // The offset prefix of NRV2D and NRV2E.
  void Prefix2d(std::uint32_t v, unsigned last) {
    // v must be at least 2. Larger values shed two bits a level, and the added 1 keeps the inner
    // value at 2 or more: 4 to 7 become 2, 8 to 11 become 3.
    if (v < 4) {
      Bit(v & 1);
      Bit(last);
      return;
    }
    Prefix2d((v >> 2) + 1, 0);
    Bit((v >> 1) & 1);
    Bit(v & 1);
    Bit(last);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  std::size_t word_at_ = 0;
  unsigned used_ = 0;
  bool open_ = false;
};

}  // namespace

std::string NrvEncode(NrvMethod method, std::string_view data) {
  BitWriter w;
  const std::uint32_t near = method == NrvMethod::B ? 0xD00 : 0x500;
  std::vector<std::int64_t> last_at(1 << 16, -1);
  std::uint32_t last_off = 1;
  auto hash = [&](std::size_t i) {
    return (static_cast<std::uint8_t>(data[i]) * 506832829u ^ static_cast<std::uint8_t>(data[i + 1]) * 2654435761u ^
            static_cast<std::uint8_t>(data[i + 2])) & 0xFFFF;
  };
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t length = 0;
    std::uint32_t off = 0;
    // The hash reads three bytes, so the last two positions become literals unless a match covers
    // them.
    if (i + 3 <= data.size()) {
      const std::int64_t candidate = last_at[hash(i)];
      last_at[hash(i)] = static_cast<std::int64_t>(i);
      // A hash collision does no harm, because the bytes are compared next. The match may run past
      // i into its own output, as a run of equal bytes does at offset 1.
      if (candidate >= 0 && i - candidate <= 0x40000) {
        while (i + length < data.size() && data[candidate + length] == data[i + length]) ++length;
        off = static_cast<std::uint32_t>(i - candidate);
      }
    }
    // The stored length is shortened by one, and by one more beyond the near limit. Three bytes
    // give 2 when near and 1 when far, so a match never falls below 1.
    const std::uint32_t m = length >= 3 ? static_cast<std::uint32_t>(length - 1 - (off > near)) : 0;
    if (m < 1) {
      w.Bit(1);
      w.Byte(static_cast<std::uint8_t>(data[i++]));
      continue;
    }
    w.Bit(0);
    unsigned l = 0;  // NRV2D/E: the length's first bit rides on the offset
    if (method == NrvMethod::D) l = m <= 3 ? m >> 1 : 0;
    if (method == NrvMethod::E) l = m <= 2 ? 1 : 0;
    // Code 2 means the previous offset again and needs no low byte. New offsets start at 3, which
    // keeps 2 free.
    if (off == last_off) {
      if (method == NrvMethod::B) {
        w.Gamma(2);
      } else {
        w.Prefix2d(2, 1);
        w.Bit(l);
      }
    } else {
      // NRV2D and NRV2E carry the inverse of l in the lowest bit. Offset 0x101 with l = 0 gives
      // 0x201: prefix 2 + 3 = 5, then byte 01.
      const std::uint32_t x = method == NrvMethod::B ? off - 1 : ((off - 1) << 1) | (1 - l);
      if (method == NrvMethod::B) w.Gamma((x >> 8) + 3);
      else w.Prefix2d((x >> 8) + 3, 1);
      w.Byte(static_cast<std::uint8_t>(x & 0xFF));
    }
    switch (method) {
      case NrvMethod::B:
        if (m <= 3) {
          w.Bit(m >> 1);
          w.Bit(m & 1);
        } else {
          // Two zero bits cannot stand for 1 to 3, so they announce a longer length, with 4
          // written as Gamma(2).
          w.Bit(0);
          w.Bit(0);
          w.Gamma(m - 2);
        }
        break;
      case NrvMethod::D:
        if (m <= 3) {
          w.Bit(m & 1);
        } else {
          w.Bit(0);
          w.Gamma(m - 2);
        }
        break;
      case NrvMethod::E:
        if (m <= 2) {
          w.Bit(m - 1);
        } else if (m <= 4) {
          w.Bit(1);
          w.Bit(m - 3);
        } else {
          w.Bit(0);
          w.Gamma(m - 3);
        }
        break;
    }
    last_off = off;
    i += length;
  }
  // The end marker: a match whose offset reads 0xFFFFFFFF.
  w.Bit(0);
  // Taking off the 3 leaves 0xFFFFFF, and the byte 0xFF below it completes the marker.
  if (method == NrvMethod::B) w.Gamma(0x1000002);
  else w.Prefix2d(0x1000002, 1);
  w.Byte(0xFF);
  return w.Take();
}

std::string LzmaEncodeForUpx(std::string_view data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.ext_flags = 0;  // no end marker, as UPX writes it
  // The EXT variant of the filter honours ext_flags; the plain LZMA1 filter would write the end
  // marker in a raw stream.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Leaves room for data that does not compress. Running out of it ends in the exception below.
  std::string out(data.size() + data.size() / 2 + 4096, '\0');
  std::size_t written = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size()) != LZMA_OK)
    throw std::runtime_error("LZMA encoding failed");
  out.resize(written);
  return std::string("\x1A\x03", 2) + out;
}

}  // namespace formdig::testing
