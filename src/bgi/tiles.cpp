#include "bgi/tiles.h"

#include <algorithm>
#include <bit>

namespace bgi {

std::vector<Rect> take_changed_tiles(Canvas& canvas, unsigned band_height, unsigned align,
                                     const Rect& limit) {
  std::vector<Rect> tiles;
  unsigned right = std::min(canvas.columns, limit.x + limit.width);
  unsigned bottom = std::min(canvas.rows, limit.y + limit.height);
  for (unsigned y0 = 0; y0 < canvas.rows; y0 += band_height) {
    unsigned y1 = std::min(canvas.rows, y0 + band_height);
    std::uint64_t mask = 0;
    for (unsigned y = y0; y < y1; ++y) mask |= canvas.changes(y);
    if (mask == 0) continue;
    unsigned x0 = unsigned(std::countr_zero(mask)) << canvas.chunk_shift;
    unsigned x1 = (64u - unsigned(std::countl_zero(mask))) << canvas.chunk_shift;
    x0 = x0 / align * align;
    x1 = (x1 + align - 1) / align * align;
    x0 = std::max(x0, limit.x);
    x1 = std::min(x1, right);
    unsigned top = std::max(y0, limit.y), end = std::min(y1, bottom);
    if (x0 < x1 && top < end) tiles.push_back(Rect{x0, top, x1 - x0, end - top});
  }
  clear_changes(canvas, 0, canvas.rows);
  return tiles;
}

}  // namespace bgi
