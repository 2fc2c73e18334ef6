// The changed parts of a canvas, as rectangles to send again.
#pragma once

#include <vector>

#include "bgi/canvas.h"

namespace bgi {

struct Rect {
  unsigned x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// One rectangle per band of `band_height` rows (bands start at row 0)
// that has changes: the band across from its first to its last changed
// column, widened to multiples of `align` and cut to `limit` (which may be
// smaller than the canvas, for a terminal that shrank). Clears all changes.
std::vector<Rect> take_changed_tiles(Canvas& canvas, unsigned band_height, unsigned align,
                                     const Rect& limit);

}  // namespace bgi
