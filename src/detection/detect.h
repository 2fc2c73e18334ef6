// What the terminal can show: queries at the start of graphics mode, each
// round ended by a Device Attributes query (DA1), which every terminal
// answers, and answers last.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tty/answer_ledger.h"
#include "tty/keyboard.h"
#include "tty/output_queue.h"
#include "tty/terminal.h"

namespace bgi {

// The id of the image the kitty query asks about; its answer names it.
inline constexpr unsigned kKittyQueryId = 4242;

// What the terminal said about itself.
struct Capabilities {
  bool kitty_graphics = false;
  bool sixel = false;
  bool multiplexer = false;                 // tmux or GNU screen said so (DA2 or XTVERSION)
  int tmux_version = 0;                     // XTVERSION's "tmux 3.3a" as 303; 0: none said
  int unanswered = 0;                       // DA1 queries whose answer has not come yet
  int answered_rounds = 0;                  // rounds whose DA1 answer came
  int text_width = 0, text_height = 0;      // CSI 14 t: the text area in pixels
  int cell_width = 0, cell_height = 0;      // CSI 16 t: one cell in pixels
  int sixel_width = 0, sixel_height = 0;    // XTSMGRAPHICS: the largest sixel image
  int window_columns = 0, window_rows = 0;  // CSI 18 t: the text area in cells
  int cursor_column = 0, cursor_row = 0;    // the cursor's position report, counted from 1
  // The terminal around tmux, asked through it: whether its DA1 answer
  // came, so that tmux passes strings on, and whether it lists sixel.
  bool outer_answered = false;
  bool outer_sixel = false;
  // From the first round's queries to its DA1 answer, when that came: how
  // long any answer takes to come back (a slow link, a remote terminal).
  std::chrono::nanoseconds round_trip{0};

  bool operator==(const Capabilities&) const = default;
};

// Which queries to send.
struct QueryPlan {
  bool any = true;           // false: the terminal would print them (Linux console)
  bool kitty = true;         // false inside tmux, which would put it in the window title
  bool window_size = false;  // the kernel knows no window size: ask the terminal
  // The tmux server said that the program's pane is the only one the
  // terminal around tmux would answer into: it may be asked through tmux.
  bool outer = false;
};

// The plan for a terminal with this TERM, inside tmux or not, as the tmux
// server says. Whether a multiplexer listens is the terminal's first
// answers to say: variables inherited from one (a terminal opened from a
// shell inside tmux or screen) do not.
QueryPlan plan_queries(std::string_view term, bool in_tmux);

// The first round, DA1 last: who the terminal is (a multiplexer answers
// DA2 and XTVERSION itself), its sizes in pixels, its largest sixel image
// and, if the plan says so, its size in cells. Empty when the plan sends
// nothing.
std::string identity_queries(const QueryPlan& plan);

// The window's size in cells, asked of the terminal, DA1 last: the text
// area in cells (CSI 18 t), and where the cursor stops when sent to the
// far corner. Moves the cursor.
std::string window_size_queries();

// The window in cells as the terminal said it: its text area in cells,
// else where the cursor stopped at the far corner, else 80 x 24. No
// pixel sizes.
TerminalSize said_window_size(const Capabilities& caps);

// How long a redraw waits for the terminal to say its window's size.
inline constexpr auto kWindowSizeWait = std::chrono::milliseconds(1000);

// Asks the terminal, while plotting, what the kernel does not know: its
// window's size. The window-size queries go through `out` and are owed in
// `ledger`, DA1 and the other answers; their answers are read until their
// DA1 answer or kWindowSizeWait. Keys typed meanwhile stay with the
// keyboard. What the terminal said (nothing where the kernel knows the
// size), or none when the terminal has gone away.
std::optional<Capabilities> ask_window_size(Terminal& terminal, OutputQueue& out,
                                            Keyboard& keyboard, AnswerLedger& ledger);

// The second round, sent only to a terminal that is no multiplexer: the
// kitty graphics query, then DA1.
std::string kitty_queries();

// Asked of tmux when it may pass strings on: the outer terminal's cell
// size, largest sixel image and DA1, passed through, then tmux's own DA1.
// tmux answers at once; the outer terminal's answers come after, and only
// when tmux passed the queries on.
std::string outer_queries();

// Takes the outer terminal's reply into `caps`; true when it was its DA1
// answer. The cell and sixel sizes are the pane's, where tmux said none.
bool take_outer_reply(std::string_view reply, Capabilities& caps);

// Takes one reply into `caps`; true when it was a DA1 answer.
bool take_reply(std::string_view reply, Capabilities& caps);

// Sends the rounds the plan allows and reads replies until each round's
// DA1 answer or the time-out, which bounds the whole detection. Inside a
// tmux 3.3 or later that shows no sixel itself, where the plan allows it,
// the outer terminal is asked too: its answers will come, are awaited up
// to a second from when they are asked for and, if later, counted as
// unanswered. Keys typed meanwhile go to the keyboard, in order.
Capabilities detect(Terminal& terminal, Keyboard& keyboard, const QueryPlan& plan,
                    std::chrono::milliseconds timeout);

}  // namespace bgi
