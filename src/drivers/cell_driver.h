// Drivers that draw with characters: each cell of the terminal shows a
// small block of pixels as one glyph in ANSI colours.
#pragma once

#include <cstdint>
#include <memory>

#include "drivers/driver.h"
#include "text/charset.h"

namespace bgi {

// What one cell shows.
struct CellLook {
  char32_t glyph = U' ';
  std::uint8_t foreground = 0;
  std::uint8_t background = 0;
  bool operator==(const CellLook&) const = default;
};

// How a cell shows its block of pixels.
struct CellRaster {
  int driver_number;
  int cell_width;   // pixels per cell, across
  int cell_height;  // pixels per cell, down
  // The look of a block of cell_width x cell_height colour numbers, row by row.
  CellLook (*look)(const int* block);
};

// The colour most of the block's set pixels have (0 when none is set).
int dominant_colour(const int* block, int count);

const CellRaster& braille_raster();     // 2 x 4 dots per cell, U+2800..U+28FF
const CellRaster& half_block_raster();  // 1 x 2 per cell, upper and lower half blocks
const CellRaster& ascii_cell_raster();  // 1 x 2 per cell, ' . : in ASCII

// A driver that covers a terminal of `size` with cells of `raster`, glyphs
// encoded for `charset`.
std::unique_ptr<Driver> make_cell_driver(const CellRaster& raster, const TerminalSize& size,
                                         Charset charset);

}  // namespace bgi
