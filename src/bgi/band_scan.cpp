/*
 * Turns the change marks of one band of canvas rows into the rectangle to redraw, clearing those
 * marks, widening the columns to multiples of align_ and cutting the result to the limit; nothing
 * is returned when no area remains.
 */
#include "bgi/band_scan.h"

#include <algorithm>

namespace bgi {

std::optional<Rect> BandScan::take_band(Canvas& canvas, unsigned y0, const Rect& limit) const {
  unsigned y1 = std::min(canvas.height(), y0 + band_height_);
  std::uint64_t mask = canvas.changes(y0, y1);
  if (mask == 0) return std::nullopt;
  canvas.clear_changes(y0, y1);
  auto [x0, x1] = canvas.columns_of(mask);
  x0 = std::max(x0 / align_ * align_, limit.x);
  x1 = std::min({(x1 + align_ - 1) / align_ * align_, canvas.width(), limit.x + limit.width});
  unsigned top = std::max(y0, limit.y), end = std::min(y1, limit.y + limit.height);
  if (x0 >= x1 || top >= end) return std::nullopt;
  return Rect{x0, top, x1 - x0, end - top};
}

}  // namespace bgi
