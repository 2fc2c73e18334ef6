// What the terminal can show: one round of queries at the start of
// graphics mode, ended by the answer to Device Attributes (DA1), which
// every terminal gives and gives last.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bgi/keyboard.h"
#include "bgi/pixel_drivers.h"
#include "bgi/terminal.h"

namespace bgi {

struct Capabilities {
  bool kitty_graphics = false;
  bool sixel = false;
  bool answered = false;                  // the DA1 answer came
  int text_width = 0, text_height = 0;    // CSI 14 t: the text area in pixels
  int cell_width = 0, cell_height = 0;    // CSI 16 t: one cell in pixels
  int sixel_width = 0, sixel_height = 0;  // XTSMGRAPHICS: the largest sixel image
};

// Which queries to send.
struct QueryPlan {
  bool any = true;    // false: the terminal would print them (Linux console) or drop them
  bool kitty = true;  // false inside multiplexers, which would put it in the window title
};

// The plan for a terminal with this TERM, inside tmux (TMUX set) or GNU
// screen (STY set) or neither.
QueryPlan plan_queries(std::string_view term, bool in_tmux, bool in_screen);

// The queries of a plan in one string, DA1 last.
std::string detection_queries(const QueryPlan& plan);

// Takes one reply into `caps`; true when it was the DA1 answer.
bool take_reply(std::string_view reply, Capabilities& caps);

// The cell size in pixels: from the kernel's window size when it is
// plausible for the grid, else from the replies; nullopt when neither is.
std::optional<PixelGeometry> pixel_geometry(const TerminalSize& size, const Capabilities& caps);

// Sends the queries and reads replies until the DA1 answer or the time-out.
// Keys typed meanwhile go to the keyboard, in order.
Capabilities detect(Terminal& terminal, Keyboard& keyboard, const QueryPlan& plan,
                    std::chrono::milliseconds timeout);

}  // namespace bgi
