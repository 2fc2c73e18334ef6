// DEC sixel images of parts of the canvas.
#pragma once

#include <string>

#include "bgi/canvas.h"
#include "bgi/tiles.h"

namespace bgi {

// Appends a sixel image of `area` of the canvas, every pixel painted in
// its palette colour (colour 0 too, so that the image fully replaces what
// was there). Drawn at the cursor.
void encode_sixel(const Canvas& canvas, const Rect& area, std::string& out);

}  // namespace bgi
