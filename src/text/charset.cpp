/*
 * Maps the codeset name of the environment's locale to one of three character sets, ASCII for a
 * name it does not know, and converts UTF-8 text to a given set. UTF-8 passes through unchanged;
 * for the others the text is decoded one code point at a time, each becoming a byte or a
 * substitute spelling.
 */
#include "text/charset.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace bgi {

namespace {

Charset charset_named(const char* codeset) {
  if (std::strcmp(codeset, "UTF-8") == 0) return Charset::utf8;
  if (std::strcmp(codeset, "ISO-8859-1") == 0 || std::strcmp(codeset, "ISO-8859-15") == 0)
    return Charset::latin1;
  return Charset::ascii;
}

Charset read_charset() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return Charset::ascii;
  // The name belongs to the locale object, so it is evaluated before freelocale.
  Charset result = charset_named(nl_langinfo_l(CODESET, locale));
  freelocale(locale);
  return result;
}

const char* ascii_spelling(char32_t c) {
  switch (c) {
    case U'Ä':
      return "Ae";
    case U'Ö':
      return "Oe";
    case U'Ü':
      return "Ue";
    case U'ä':
      return "ae";
    case U'ö':
      return "oe";
    case U'ü':
      return "ue";
    case U'ß':
      return "ss";
    case U'»':
    case U'«':
      return "\"";
    default:
      return "?";
  }
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& i) {
  unsigned char lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0 || lead > 0xF4 || i + extra > text.size()) return U'\uFFFD';
  // Keeps the lead's payload bits: C3 9C gives 3, then 3 << 6 | 0x1C = 0xDC, Ü.
  char32_t c = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    // i stands just past the lead here, so a broken sequence costs one byte and decoding resumes
    // at the next.
    if ((next & 0xC0) != 0x80) return U'\uFFFD';
    c = (c << 6) | (next & 0x3F);
  }
  i += extra;
  return c;
}

Charset terminal_charset() {
  static const Charset charset = read_charset();
  return charset;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_charset(std::string_view utf8, Charset charset) {
  if (charset == Charset::utf8) return std::string(utf8);
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = next_code_point(utf8, i);
    // Latin-1 bytes equal their code points, so Ü goes out as DC there and as "Ue" in ASCII;
    // U+FFFD ends as "?" in both.
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (charset == Charset::latin1 && c < 0x100)
      out += static_cast<char>(c);
    else
      out += ascii_spelling(c);
  }
  return out;
}

}  // namespace bgi
