// ASCII cells: two pixels per cell, one above the other, for locales that
// are not UTF-8.

#include "drivers/cell_driver.h"

namespace bgi {

namespace {

CellLook ascii_look(const int* block) {
  static constexpr char32_t kGlyph[4] = {U' ', U'\'', U'.', U':'};
  int shape = (block[0] != 0 ? 1 : 0) | (block[1] != 0 ? 2 : 0);
  if (shape == 0) return CellLook{};
  return CellLook{kGlyph[shape], std::uint8_t(dominant_colour(block, 2)), 0};
}

}  // namespace

const CellRaster& ascii_cell_raster() {
  static constexpr CellRaster raster{1, 2, ascii_look};
  return raster;
}

}  // namespace bgi
