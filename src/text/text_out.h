// Text for the user on standard output and standard error.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace bgi {

// Writes all of `bytes` to `fd`, going on after interruptions. False when
// the descriptor takes no more.
bool write_all(int fd, std::string_view bytes);

// Writes a UTF-8 text to `fd` at once, unbuffered, converted to what the
// terminal's locale can show (see to_charset). Returns the number of bytes
// written or -1.
int write_text(int fd, std::string_view utf8);

// Bytes that bring the cursor of a terminal `columns` wide to the start of
// a line, unless it stands at one already: a line's width of blanks, which
// run onto the next line only from a cursor past the first column (or at
// the end of a full line), then a carriage return. A line end where the
// width is not known (0). No control sequence: a dumb terminal takes it.
std::string line_start(int columns);

// What the program knows of where the terminal's cursor stands. Text it
// writes to a terminal says it (a text that ends a line leaves the cursor
// at the start of one); the rest is told.
enum class CursorPlace { line_start, past_line_start, unknown };
// The text screen was blanked and the cursor sent to its top left.
void note_screen_blanked();
// Input was read from the terminal, whose echo has moved the cursor.
void note_input_echoed();

// Brings the cursor of the terminal on `fd` to the start of a line unless
// it stands at one: nothing where it is known to, a line end where it is
// known not to, line_start where that is not known. Writes nothing where
// `fd` is no terminal, so that a file or a pipe gets only the program's
// text.
void start_line(int fd);

// Writes "kringelbold: " and `why` to standard error as a line of its own
// (start_line first), ended by a line end.
void write_error_line(std::string_view why);

// Ends the program with status 1, once the terminal is given back as far
// as it goes, with each reason as an error line (write_error_line). Exit
// handlers are not run: they would give it back once more.
[[noreturn]] void exit_with_reasons(std::initializer_list<std::string_view> reasons);

}  // namespace bgi
