/*
 * Looks colours up by their low four bits, so 16 counts as 0, either as RGB or as SGR numbers.
 */
#include "drivers/palette.h"

namespace bgi {

namespace {

constexpr Rgb kEgaPalette[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

// EGA counts blue as bit 0, ANSI counts red as bit 0.
constexpr int kAnsiIndex[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

}  // namespace

Rgb palette_rgb(int colour) {
  return kEgaPalette[colour & 15];
}

void append_ansi_colour(std::string& out, int colour, bool background) {
  int ansi = kAnsiIndex[colour & 15];
  // Colour 9 maps to ANSI 12, in the bright half: 90 + 4 gives 94, or 104 as background.
  int base = ansi < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
  out += std::to_string(base + (ansi & 7));
}

}  // namespace bgi
