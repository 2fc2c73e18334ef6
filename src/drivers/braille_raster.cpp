// Braille cells: 2 x 4 dots each, the finest raster plain text can show.

#include "drivers/cell_driver.h"

namespace bgi {

namespace {

CellLook braille_look(const int* block) {
  // Dot bits of U+2800 + n, for the block's pixels row by row.
  static constexpr unsigned kDotBit[8] = {0x01, 0x08, 0x02, 0x10, 0x04, 0x20, 0x40, 0x80};
  unsigned dots = 0;
  for (int i = 0; i < 8; ++i)
    if (block[i] != 0) dots |= kDotBit[i];
  if (dots == 0) return CellLook{};
  return CellLook{char32_t(0x2800 + dots), std::uint8_t(dominant_colour(block, 8)), 0};
}

}  // namespace

const CellRaster& braille_raster() {
  static constexpr CellRaster raster{2, 4, braille_look};
  return raster;
}

}  // namespace bgi
