/*
 * Tells whether a byte opens a two-byte character in the Japanese, Chinese and Korean ANSI code
 * pages; for other pages the answer is false.
 */
#include "form/code_page.h"

namespace formdig {

bool IsLeadByte(int code_page, std::uint8_t byte) {
  switch (code_page) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

}  // namespace formdig
