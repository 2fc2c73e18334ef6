/*
 * Packs three bytes into 24 bits and reads them out as four 6-bit indexes.
 */
#include "drivers/base64.h"

namespace bgi {

void append_base64(std::string& out, const unsigned char* bytes, std::size_t count) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  // Written as i + 2 because count - 2 would wrap for counts below 2.
  for (; i + 2 < count; i += 3) {
    unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < count) {
    // A lone byte 77 gives indexes 19 and 16: TQ==.
    unsigned v = unsigned(bytes[i]) << 16 | (i + 1 < count ? unsigned(bytes[i + 1]) << 8 : 0u);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace bgi
