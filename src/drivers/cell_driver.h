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

// The most pixels a cell may show: the cell driver reads each cell's block
// into a buffer of this size.
inline constexpr int kMostCellPixels = 8;

// How a cell shows its block of pixels. Made only at compile time, which
// refuses a cell of more pixels than kMostCellPixels.
struct CellRaster {
  using Look = CellLook (*)(const int* block);
  consteval CellRaster(int width, int height, Look look_of_block)
      : cell_width(width), cell_height(height), look(look_of_block) {
    if (width < 1 || height < 1 || width * height > kMostCellPixels)
      throw "a cell of more pixels than the cell driver's buffer holds";
  }
  int cell_width;   // pixels per cell, across
  int cell_height;  // pixels per cell, down
  // The look of a block of cell_width x cell_height colour numbers, row by row.
  Look look;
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
