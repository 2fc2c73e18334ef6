// Which driver shows the canvas: decided from what the terminal answered
// and the environment it runs in, and nothing else.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "detection/detect.h"
#include "drivers/driver.h"
#include "drivers/pixel_drivers.h"
#include "text/charset.h"
#include "tty/terminal.h"

namespace bgi {

// Where the program runs, besides the terminal's answers.
struct Environment {
  std::string_view term;  // TERM
  bool in_tmux = false;   // the tmux server says the program's pane is this terminal
  Charset charset = Charset::utf8;
  TerminalSize size;  // what the kernel reports
};

// The kinds of driver; what each is, and when it is picked, is the table
// in driver_choice.cpp.
enum class DriverKind { kitty, sixel, braille, half_blocks, ascii_cells };

// The graphics driver number initgraph reports for `kind`.
int driver_number(DriverKind kind);

// Whether TERM names the Linux console: it prints queries as text, and its
// fonts have block elements but no braille.
bool linux_console(std::string_view term);

struct DriverChoice {
  DriverKind kind = DriverKind::braille;
  PixelGeometry geometry;    // for kitty and sixel
  unsigned sixel_width = 0;  // the terminal's largest sixel image, 0 when not known
  unsigned sixel_height = 0;
  bool through_tmux = false;  // sixel passed through tmux to the terminal around it
  bool operator==(const DriverChoice&) const = default;
};

// The cell size in pixels: from the kernel's window size when it is
// plausible for the grid, else from the replies; nullopt when neither is.
std::optional<PixelGeometry> pixel_geometry(const TerminalSize& size, const Capabilities& caps);

// The driver for this terminal: the first kind whose rule in the table of
// kinds holds.
DriverChoice choose_driver(const Capabilities& caps, const Environment& env);

// The character-cell driver for this environment, where pixels cannot be
// shown: the first cell kind whose rule holds without any answer.
DriverChoice choose_cells(const Environment& env);

// The chosen driver, made; `image_id` is the first kitty image id the
// process may use. nullptr when the surface would be empty.
std::unique_ptr<Driver> make_driver(const DriverChoice& choice, const TerminalSize& size,
                                    Charset charset, unsigned image_id);

}  // namespace bgi
