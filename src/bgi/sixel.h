// DEC sixel images of parts of the canvas.
#pragma once

#include <string>

#include "bgi/canvas.h"

namespace bgi {

// Appends a sixel image of `area` of the canvas, drawn at the cursor, every
// pixel that is not colour 0 painted in its palette colour. Pixels of
// colour 0 are left transparent, unless the canvas ever set a pixel back
// to colour 0: then they are painted too.
void encode_sixel(const Canvas& canvas, const Rect& area, std::string& out);

}  // namespace bgi
