// The 16 colours of the EGA/VGA default palette.
#pragma once

#include <cstdint>
#include <string>

namespace bgi {

struct Rgb {
  std::uint8_t r, g, b;
};

// Colour number 0..15 as red, green and blue (1 is 0,0,170).
Rgb palette_rgb(int colour);

// Appends the SGR parameters that show colour number 0..15 in the
// terminal's own ANSI colours, as foreground or background ("34", "100").
void append_ansi_colour(std::string& out, int colour, bool background);

}  // namespace bgi
