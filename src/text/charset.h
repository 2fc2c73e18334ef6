// What characters the user's terminal can show, from the locale.
#pragma once

#include <string>
#include <string_view>

namespace bgi {

enum class Charset { utf8, latin1, ascii };

// The character set of the environment's LC_CTYPE locale (LC_ALL, LC_CTYPE,
// LANG), read once. The process's own locale is left alone.
Charset terminal_charset();

// A UTF-8 text as the given character set shows it: Latin-1 keeps the
// letters it has as single bytes; ASCII spells German umlauts and sharp s
// out (Ü as Ue), shows guillemets as '"' and other characters as '?'.
std::string to_charset(std::string_view utf8, Charset charset);

// Decodes the UTF-8 code point at text[i], advancing i; malformed bytes
// decode to U+FFFD one at a time.
char32_t next_code_point(std::string_view text, std::size_t& i);

// The UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace bgi
