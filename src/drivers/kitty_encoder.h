// Kitty graphics protocol commands for parts of the picture, using only the
// protocol's base (transmit, display, delete), which every terminal that
// speaks it carries out.
#pragma once

#include <string>

#include "canvas/pixels.h"

namespace bgi {

// Appends the commands that send `area` of the picture as image `id`
// (RGBA, zlib-compressed; colour 0 transparent, so the terminal's own
// colour 0 shows through) and show it at the cursor, pixel for pixel,
// without moving the cursor. An image of that id is replaced. Throws
// std::bad_alloc when memory runs out and EncodingError when zlib fails,
// with nothing appended.
void encode_kitty_tile(const Pixels& pixels, const Rect& area, unsigned id, std::string& out);

// Appends the command that deletes image `id` and frees its data.
void encode_kitty_delete(unsigned id, std::string& out);

}  // namespace bgi
