/*
 * Gives the program its text output, number input and keystrokes on the terminal. printf hands its
 * text to the shared dialogue before writing it, scanf reads through the same object, and
 * scanerrormsg takes its sentence from there. poll_keyboard and getch work on one shared key queue
 * and enter raw mode just for the call, unless graphics mode holds it already. poll_keyboard also
 * sets polls_left, which decides how soon kbhit calls it again.
 */
#include "bgi/console.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "session/session.h"
#include "text/charset.h"
#include "text/dialogue.h"
#include "text/number_reader.h"
#include "text/stdin_source.h"
#include "text/text_out.h"
#include "tty/keyboard.h"
#include "tty/sequences.h"
#include "tty/terminal.h"

namespace bgi {

int polls_left = 1;

namespace {

Dialogue dialogue;

void end_on_a_line() {
  start_line(STDOUT_FILENO);
}

bool understands_escapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Runs `body` with the terminal in raw mode unless graphics mode already
// has it so; keys are then taken as typed, without echo.
template <typename Body>
auto with_raw_keyboard(Terminal& terminal, Body body) {
  // True only when this call entered raw mode, so the mode set for graphics is not undone here. If
  // entering fails, body still runs.
  bool switched = !graphics_active() && terminal.enter_raw();
  auto result = body();
  if (switched && !terminal.restore_mode()) exit_with_reasons({kModesNotRestored});
  return result;
}

}  // namespace

int poll_keyboard() {
  if (graphics_active()) {
    // kbhit counts down before it tests, so 4095 calls return 0 and the 4096th comes back here.
    polls_left = kPassesPerPoll;
    service_graphics();
    return keyboard().key_waiting();
  }
  polls_left = 1;
  Terminal* terminal = Terminal::controlling();
  if (terminal == nullptr) return 0;
  return with_raw_keyboard(*terminal, [&] {
    keyboard().take_input(*terminal);
    return keyboard().key_waiting();
  });
}

}  // namespace bgi

void clrscr() {
  // Only for want of memory is it not registered: then the line stays open.
  static const bool registered = std::atexit(bgi::end_on_a_line) == 0;
  (void)registered;
  if (!::isatty(STDOUT_FILENO) || !bgi::understands_escapes()) return;
  bgi::TerminalSize size;
  (void)bgi::Terminal(STDOUT_FILENO).size(size);  // 0 x 0 where not known
  // Nothing more can be done for a terminal that takes nothing.
  (void)bgi::write_all(STDOUT_FILENO, bgi::clear_into_scrollback(size.rows, size.columns));
  bgi::note_screen_blanked();
}

int printf(const char* text) {
  bgi::dialogue.wrote(text);
  return bgi::write_text(STDOUT_FILENO, text);
}

void errorline(const char* why) {
  bgi::write_error_line(why);
}

const char* scanerrormsg() {
  static std::string message;
  // The static string keeps the returned pointer valid until the next call.
  message = bgi::dialogue.fault();
  return message.empty() ? nullptr : message.c_str();
}

int scanf(const char* format, double* value) {
  if (std::strcmp(format, "%lf") != 0 || value == nullptr) return 0;
  bgi::ReadResult result =
      bgi::dialogue.read(bgi::standard_input(), *value, bgi::terminal_charset());
  if (::isatty(STDIN_FILENO)) bgi::note_input_echoed();
  switch (result) {
    case bgi::ReadResult::number:
      return 1;
    case bgi::ReadResult::no_number:
      return 0;
    case bgi::ReadResult::end_of_input:
      break;
  }
  return -1;
}

int getch() {
  bgi::Terminal* terminal = bgi::Terminal::controlling();
  if (terminal == nullptr) return -1;
  bgi::Keyboard& keys = bgi::keyboard();
  return bgi::with_raw_keyboard(*terminal, [&] {
    for (;;) {
      if (!keys.take_input(*terminal)) return keys.take_key(true);
      // A lone Escape counts as waiting after 50 ms though its sequence is incomplete;
      // take_key(true) then takes it as it is.
      if (keys.key_waiting()) return keys.take_key(true);
      terminal->wait_readable(bgi::kPollSliceMs);
    }
  });
}
