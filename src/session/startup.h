// What graphics mode is to run on, found out before it starts: the
// terminal the environment names, what it answers, the driver for it and
// the surface's size.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "detection/detect.h"
#include "drivers/driver.h"
#include "tmux/pane_monitor.h"
#include "tty/terminal.h"

namespace bgi {

// Why graphics mode cannot run on `terminal` (the controlling one, or
// nullptr where there is none) as the environment describes it, in German;
// nullptr when it can.
const char* why_no_graphics(const Terminal* terminal);

// Asks the terminal, raw and on the alternate screen, what it can show;
// inside `pane`, the terminal around tmux only where the tmux server said
// its answers can come back only here. Where that terminal answered
// without its cell size, the cell is the one the pane's client has.
Capabilities ask_terminal(Terminal& terminal, const std::optional<TmuxPane>& pane);

// A driver made, and the graphics driver number initgraph reports for it.
struct ChosenDriver {
  std::unique_ptr<Driver> driver;
  int number;
};

// The best driver for what `caps` found, sized to the terminal, inside
// tmux or not (as the tmux server said); a cell driver where no other can
// be made. Throws std::bad_alloc.
ChosenDriver driver_for(const Terminal& terminal, const Capabilities& caps, bool in_tmux);

// The terminal's size: the kernel's, else what the terminal said in
// `said`, else 80 x 24 cells.
TerminalSize size_of(const Terminal& terminal, const Capabilities& said);

}  // namespace bgi
