// Half-block cells: two pixels per cell, one above the other, each in its
// own colour; for terminals whose fonts lack braille (the Linux console).

#include "drivers/cell_driver.h"

namespace bgi {

namespace {

CellLook half_block_look(const int* block) {
  std::uint8_t top = std::uint8_t(block[0]), bottom = std::uint8_t(block[1]);
  if (top == bottom) return CellLook{U' ', 0, top};
  if (top == 0) return CellLook{U'▄', bottom, 0};
  return CellLook{U'▀', top, bottom};
}

}  // namespace

const CellRaster& half_block_raster() {
  static constexpr CellRaster raster{1, 2, half_block_look};
  return raster;
}

}  // namespace bgi
