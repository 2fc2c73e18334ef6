// Drivers that draw in the terminal's own device pixels.
#pragma once

#include <memory>

#include "drivers/driver.h"

namespace bgi {

// The character grid and the size of one cell in device pixels.
struct PixelGeometry {
  int columns = 0, rows = 0;
  int cell_width = 0, cell_height = 0;
  bool operator==(const PixelGeometry&) const = default;
};

// DEC sixel, drawn in strips one text row high. A sixel image in the
// bottom text row scrolls the screen, so the surface ends above it; it is
// also kept within the terminal's largest sixel image (0: not known) and
// kLargestSurface. `through_tmux`: each image passed through tmux to the
// terminal around it, placed by moving the pane's cursor.
// nullptr when that leaves no surface.
std::unique_ptr<Driver> make_sixel_driver(const PixelGeometry& geometry, unsigned max_width,
                                          unsigned max_height, bool through_tmux = false);

// The kitty graphics protocol over the whole text area, as tiles that are
// images of their own, sent again where the picture changes and deleted at
// the end. It uses image ids from `first_id` on, two per tile: fewer than
// kKittyImageIds for any geometry the driver choice accepts.
std::unique_ptr<Driver> make_kitty_driver(const PixelGeometry& geometry, unsigned first_id);

// The most tiles are 68 x 2048, for cells 121 x 4 pixels on the largest
// surface: 278 528 ids.
inline constexpr unsigned kKittyImageIds = 1u << 19;

// The first of the kKittyImageIds ids process `process_id` keeps for its
// own, so that another program's images in the same terminal are left
// alone. Every id stays below 2^31, since Konsole reads a larger one as
// negative and shows nothing.
unsigned kitty_first_image_id(unsigned long process_id);

}  // namespace bgi
