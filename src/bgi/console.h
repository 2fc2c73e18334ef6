// Console operations on the user's terminal: text out, numbers in, keys.
#pragma once

#include "bgi/passes.h"

// Blanks the text screen and homes the cursor, when standard output is a
// terminal that understands it; writes nothing otherwise. What the screen
// showed goes into the terminal's scrollback (see clear_into_scrollback).
// Called at the program's start, it also has the program end with the
// cursor at the start of a line where standard output is a terminal.
void clrscr();

// Writes a constant UTF-8 text to standard output at once, unbuffered,
// converted to what the terminal's locale can show ("Ü" becomes the byte
// 0xDC under ISO 8859-1 and "Ue" where the locale has neither). Returns the
// number of bytes written or -1. Stands in for the C library's printf in
// the program's modules, which therefore do not include <cstdio> (the two
// would be ambiguous, a compile error).
int printf(const char* text);

// Writes "kringelbold: " and `why` to standard error as a line of its
// own: where that is a terminal whose cursor stands past the start of a
// line, a new line is begun first.
void errorline(const char* why);

// Reads one number from standard input as "%lf" does: skips white space,
// then takes an optional sign and either INF, NAN or digits with at most
// one point and an optional exponent. The first byte that does not belong
// to the number stays in the input; a read that finds no number consumes
// nothing but the white space and leaves *value unchanged.
// Returns 1 when a number was read, 0 when none was found, -1 at the end
// of input. Only the format "%lf" is understood.
int scanf(const char* format, double* value);

// A German sentence on the first answer of the dialogue that could not be
// read: the question, what stood there and the remedy, or where the input
// ended. nullptr while every answer was read whole.
const char* scanerrormsg();

// Waits for one keystroke on the terminal and takes it whole, without
// echo: an escape sequence or a multi-byte character counts as one key.
// Returns its first byte, or -1 when there is no terminal.
int getch();

namespace bgi {
// Looks at the terminal: takes waiting input and, in graphics mode, keeps
// the picture on the screen up to date. Non-zero when a keystroke waits.
// Cold: the plotting loop's variables then stay in registers, and only
// this rare call saves them.
[[gnu::cold, gnu::noinline]] int poll_keyboard();
}  // namespace bgi

// Non-zero when a keystroke is waiting; never waits. In graphics mode the
// terminal is looked at every few thousand calls (the first call always
// looks), which keeps the plotting loop free of system calls yet notices
// a key well within a millisecond.
inline int kbhit() {
  if (--bgi::polls_left > 0) [[likely]]
    return 0;
  return bgi::poll_keyboard();
}
