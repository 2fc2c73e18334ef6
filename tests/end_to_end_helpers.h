// What the tests that run the real binary in a pseudo-terminal share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"
#include "pty_terminal.h"

// The binary under test: the one built here, or another (an installed one)
// named by KRINGELBOLD_BINARY.
extern const std::string kBinary;

// The eight prompts as the screen shows them, trailing blank dropped.
extern const std::vector<std::string> kPrompts;

// a = 1, b = 1 from (1, 1) in [0, 2]^2: a fixed point, one pixel; on an
// 80 x 24 braille screen the right dot of the top row of cell (12, 39).
extern const std::vector<std::string> kFixedPoint;
constexpr char32_t kFixedPointDot = U'⠈';
// a = 1, b = 1 from (-0.1, 0) in [-3, 8]^2: an orbit that fills the screen.
extern const std::vector<std::string> kLongOrbit;

// The start of the kitty graphics query (kKittyOk answers it).
extern const std::string kKittyQuery;

// The dialogue as the program writes it, without the answers the terminal
// echoes: what a file or a pipe gets.
extern const std::string kDialogueText;

// A run of the program with no terminal at all: its three streams on
// pipes, `input` on standard input.
struct PipedRun {
  int status = -1;  // -1 unless it exited
  std::string out, err;
};
PipedRun run_without_terminal(const std::string& input);

// A shell command line that pipes the answers `values`, one a line, into
// `command`.
std::string piped_answers(const std::vector<std::string>& values, const std::string& command);

// Put after the program in a shell command line: shows its exit status and
// what input it left for the shell, "status=0 rest<>" when it left none.
extern const std::string kThenShowRest;

// Answers each prompt once it stands at the cursor, as a person would.
void answer(PtyTerminal& t, const std::vector<std::string>& values);

bool blank_cell(char32_t c);

// How many cells of the screen show something.
int count_dots(const PtyTerminal& t);

// True when the fixed point's dot is shown on the alternate screen.
bool shows_fixed_point(const PtyTerminal& t);

// Whether, after offset `from` of the output, the screen was blanked for a
// redraw and a frame followed with its fence, which the terminal answers:
// then all of the redraw has come.
bool redrawn_since(const PtyTerminal& t, std::size_t from);

// Resizes the terminal, which redraws the plot of the fixed point: once the
// redraw has come, every signal sent before has been taken, since those
// pending at once are taken lowest first and SIGWINCH is above every signal
// the tests send. False when no redraw came.
bool redrawn_after_a_resize(PtyTerminal& t);

// Every field in which two sets of modes differ, as "c_cc[VMIN] 1 -> 5"
// lines; empty when they are the same.
std::string mode_differences(const termios& from, const termios& to);

// Sets modes on the terminal `fd` unlike raw mode's in every field the
// program changes for it, and unlike a fresh pty's elsewhere: min 5, time
// 3, intr ^G, 9600 baud, IUTF8; and 7 bits with parity where the pty takes
// them (some refuse any change of c_cflag).
void set_unusual_modes(int fd);

// What the program wrote after it last left the alternate screen, when
// that is only the text screen blanked (into the scrollback) and what
// follows on it: the restore came last. nullopt when it did not.
std::optional<std::string> after_the_restore(const std::string& output);

// The terminal as it was: main screen, cursor shown, every field of the
// modes it had, default colours, and no input left for the shell.
void expect_terminal_given_back(const PtyTerminal& t);
