#include "platform/ansi_code_page.h"

#include <string>

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>

#include "platform/unicode.h"

namespace formdig {

namespace {

// Windows' ANSI and OEM code pages by their iconv names; any other number
// reads as 1252.
std::string IconvName(int code_page) {
  switch (code_page) {
    case 437: case 737: case 775: case 850: case 852: case 855: case 857: case 860: case 861: case 862:
    case 863: case 864: case 865: case 866: case 869: case 874: case 932: case 936: case 949: case 950:
    case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257: case 1258:
      return "CP" + std::to_string(code_page);
    case kUtf8CodePage: return "UTF-8";
    default: return "CP1252";
  }
}

// Bytes 1252 leaves undefined, which Windows maps one to one.
bool HasHoles(int code_page) { return code_page != 932 && code_page != 936 && code_page != 949 && code_page != 950 &&
                                      (code_page == 1252 || IconvName(code_page) == "CP1252"); }

bool IsDoubleByte(int code_page) { return code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950; }

// 1252 leaves 81, 8D, 8F, 90 and 9D undefined; Windows maps them one to one.
bool Is1252Hole(unsigned value) { return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D; }

// One converter per direction and code page and thread: opening one costs
// more than converting a caption.
iconv_t Converter(const char* to, const char* from) {
  struct Closer {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
  };
  thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<void, Closer>> open;
  auto& slot = open[{to, from}];
  if (!slot) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    slot.reset(cd);
  }
  iconv(static_cast<iconv_t>(slot.get()), nullptr, nullptr, nullptr, nullptr);
  return static_cast<iconv_t>(slot.get());
}

// Converts as much as the converter takes; returns false at the first byte or
// unit it refuses, with in and left pointing at it.
bool Convert(iconv_t cd, char*& in, std::size_t& left, std::string& out) {
  char buffer[1024];
  while (left > 0) {
    char* to = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &left, &to, &room);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
  }
  return true;
}

}  // namespace

std::u16string AnsiToUtf16(int code_page, std::string_view bytes) {
  if (code_page == kUtf8CodePage) return Utf8ToUtf16(bytes);
  iconv_t cd = Converter("UTF-16LE", IconvName(code_page).c_str());
  std::u16string out;
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char b : bytes) out += b < 0x80 ? char16_t{b} : u'\uFFFD';
    return out;
  }
  std::string utf16;
  char* in = const_cast<char*>(bytes.data());
  std::size_t left = bytes.size();
  while (!Convert(cd, in, left, utf16)) {
    const unsigned char bad = static_cast<unsigned char>(*in);
    const bool hole = HasHoles(code_page) && Is1252Hole(bad);
    const char16_t unit = hole ? char16_t{bad} : u'\uFFFD';
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
    // A lead byte whose pair is undefined takes its trail byte with it.
    const std::size_t skip = IsDoubleByte(code_page) && bad >= 0x81 && left >= 2 &&
                                     static_cast<unsigned char>(in[1]) >= 0x40
                                 ? 2
                                 : 1;
    in += skip;
    left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(utf16.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                   (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
  return out;
}

std::optional<std::string> Utf16ToAnsi(int code_page, std::u16string_view units) {
  if (code_page == kUtf8CodePage) {
    std::string utf8 = Utf16ToUtf8(units);
    if (Utf8ToUtf16(utf8) != units) return std::nullopt;  // an unpaired surrogate
    return utf8;
  }
  iconv_t cd = Converter(IconvName(code_page).c_str(), "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= units.size(); ++i) {
    const bool hole = i < units.size() && HasHoles(code_page) && Is1252Hole(units[i]);
    if (i < units.size() && !hole) continue;
    // Units [from, i) go through the converter; a hole is written as its byte.
    std::string utf16;
    for (std::size_t k = from; k < i; ++k) {
      utf16 += static_cast<char>(units[k] & 0xFF);
      utf16 += static_cast<char>(units[k] >> 8);
    }
    char* in = utf16.data();
    std::size_t left = utf16.size();
    if (!Convert(cd, in, left, out)) return std::nullopt;
    if (hole) out += static_cast<char>(units[i]);
    from = i + 1;
  }
  // Only what decodes back to the very same units counts as in the code page.
  if (AnsiToUtf16(code_page, out) != units) return std::nullopt;
  return out;
}

}  // namespace formdig
