// Text for the user on standard output and standard error.
#pragma once

#include <initializer_list>
#include <string_view>

namespace bgi {

// Writes all of `bytes` to `fd`, going on after interruptions. False when
// the descriptor takes no more.
bool write_all(int fd, std::string_view bytes);

// Writes a UTF-8 text to `fd` at once, unbuffered, converted to what the
// terminal's locale can show (see to_charset). Returns the number of bytes
// written or -1.
int write_text(int fd, std::string_view utf8);

// Ends the program with status 1, once the terminal is given back as far
// as it goes, with "kringelbold: " and each reason on a line of standard
// error. Exit handlers are not run: they would give it back once more.
[[noreturn]] void exit_with_reasons(std::initializer_list<std::string_view> reasons);

}  // namespace bgi
