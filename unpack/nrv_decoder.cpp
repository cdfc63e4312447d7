/*
 * Expands NRV2B, NRV2D and NRV2E streams. NrvDecode alternates between literals and matches until
 * the end marker; the methods share that loop and differ in how they code offsets and lengths.
 * BitStream serves bits and whole bytes from one position, so the order of Bit and Byte calls is
 * part of the format. Its Truncated exception, and BadLength from long_form, end up as error text
 * in the result.
 */
#include "unpack/nrv_decoder.h"

namespace formdig {

namespace {

struct Truncated {};
struct BadLength {};

// Bits come from little-endian 32-bit words, the top bit first; bytes for
// literals and offsets come from the same stream, between the words.
class BitStream {
 public:
  explicit BitStream(std::span<const std::uint8_t> input) : in_(input) {}

  unsigned Bit() {
    if (count_ == 0) {
      if (in_.size() - pos_ < 4) throw Truncated();
      word_ = std::uint32_t{in_[pos_]} | std::uint32_t{in_[pos_ + 1]} << 8 | std::uint32_t{in_[pos_ + 2]} << 16 |
              std::uint32_t{in_[pos_ + 3]} << 24;
      pos_ += 4;
      count_ = 32;
    }
    --count_;
    return (word_ >> count_) & 1;
  }

  std::uint8_t Byte() {
    if (pos_ >= in_.size()) throw Truncated();
    return in_[pos_++];
  }

  std::size_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::uint32_t word_ = 0;
  unsigned count_ = 0;
};

}  // namespace

NrvResult NrvDecode(NrvMethod method, std::span<const std::uint8_t> input, std::size_t max_output,
                    std::vector<std::uint8_t>& out) {
  constexpr std::uint32_t kMaxPrefix = 0x1000002;
  const std::size_t start = out.size();
  BitStream bits(input);
  std::uint32_t last_off = 1;
  // A match from further back than this is one byte longer than its length code says.
  const std::uint32_t near = method == NrvMethod::B ? 0xD00 : 0x500;
  try {
    while (true) {
      while (bits.Bit()) {
        if (out.size() - start >= max_output) return {"output larger than expected", bits.position()};
        out.push_back(bits.Byte());
      }
      std::uint32_t v = 1;
      if (method == NrvMethod::B) {
        do {
          v = 2 * v + bits.Bit();
          if (v > kMaxPrefix) return {"bad offset prefix", bits.position()};
        } while (!bits.Bit());
      } else {
        while (true) {
          v = 2 * v + bits.Bit();
          if (v > kMaxPrefix) return {"bad offset prefix", bits.position()};
          if (bits.Bit()) break;
          v = 2 * (v - 1) + bits.Bit();
          if (v > kMaxPrefix) return {"bad offset prefix", bits.position()};
        }
      }
      std::uint32_t off;
      unsigned l = 0;
      if (v == 2) {
        off = last_off;
        if (method != NrvMethod::B) l = bits.Bit();
      } else {
        const std::uint32_t x = (v - 3) * 256 + bits.Byte();
        // Reached with the largest prefix allowed: (0x1000002 - 3) * 256 + 0xFF is 0xFFFFFFFF, so
        // a smaller kMaxPrefix would reject the end marker.
        if (x == 0xFFFFFFFFu) break;  // the end marker
        if (method == NrvMethod::B) {
          off = x + 1;
        } else {
          // The low bit of x, inverted, is the first length bit: x = 5 gives l = 0 and offset 3.
          l = 1 - (x & 1);
          off = (x >> 1) + 1;
        }
        last_off = off;
      }
      std::uint32_t n = 0;
      // Bits 0 and then 1 to stop give m = 2, so method B with a near offset gets n = 4 and copies
      // five bytes, one more than its longest short form. The limits keep m from wrapping.
      auto long_form = [&](std::uint32_t add) -> std::uint32_t {
        std::uint32_t m = 1;
        do {
          m = 2 * m + bits.Bit();
          if (m > max_output || m > kMaxPrefix) throw BadLength();
        } while (!bits.Bit());
        return m + add;
      };
      switch (method) {
        case NrvMethod::B:
          n = 2 * bits.Bit();
          n += bits.Bit();
          if (n == 0) n = long_form(2);
          if (off > near) ++n;
          break;
        case NrvMethod::D:
          n = 2 * l + bits.Bit();
          if (n == 0) n = long_form(2);
          if (off > near) ++n;
          break;
        case NrvMethod::E:
          if (l) n = 1 + bits.Bit();
          else if (bits.Bit()) n = 3 + bits.Bit();
          else n = long_form(3);
          if (off > near) ++n;
          break;
      }
      const std::size_t produced = out.size() - start;
      if (off > produced) return {"match reaches before the start", bits.position()};
      // Literals and matches both stop at max_output, so the subtraction can't wrap.
      if (std::size_t{n} + 1 > max_output - produced) return {"output larger than expected", bits.position()};
      // Byte by byte: a match may overlap its own output (a run).
      std::size_t from = out.size() - off;
      // Copies n + 1 bytes; offset 1 with n = 4 repeats the last byte five times. An index stays
      // valid when push_back moves the buffer.
      for (std::uint32_t k = 0; k <= n; ++k) out.push_back(out[from++]);
    }
  } catch (const Truncated&) {
    return {"compressed data cut short", bits.position()};
  } catch (const BadLength&) {
    return {"bad match length", bits.position()};
  }
  return {"", bits.position()};
}

}  // namespace formdig
