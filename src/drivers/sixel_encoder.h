// DEC sixel images of parts of a picture.
#pragma once

#include <string>

#include "canvas/pixels.h"

namespace bgi {

// Appends a sixel image of `area` of the picture, drawn at the cursor, every
// pixel that is not colour 0 painted in its palette colour. Pixels of
// colour 0 are left transparent, unless the picture ever set a pixel back
// to colour 0: then they are painted too.
void encode_sixel(const Pixels& pixels, const Rect& area, std::string& out);

}  // namespace bgi
