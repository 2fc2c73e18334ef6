/*
 * Turns a band's change marks into one rectangle to send, clearing them even where `limit` cuts
 * the rectangle away.
 */
#include "bgi/tiles.h"

#include <algorithm>
#include <bit>

namespace bgi {

std::optional<Rect> BandScan::take_band(Canvas& canvas, unsigned y0, const Rect& limit) const {
  unsigned y1 = std::min(canvas.rows, y0 + band_height_);
  std::uint64_t mask = 0;
  for (unsigned y = y0; y < y1; ++y) mask |= canvas.changes(y);
  if (mask == 0) return std::nullopt;
  clear_changes(canvas, y0, y1);
  // With chunk_shift 1 and align_ 10, a change at column 23 is bit 11: columns 22 to 24, widened
  // to 20 to 30.
  unsigned x0 = unsigned(std::countr_zero(mask)) << canvas.chunk_shift;
  unsigned x1 = (64u - unsigned(std::countl_zero(mask))) << canvas.chunk_shift;
  x0 = std::max(x0 / align_ * align_, limit.x);
  x1 = std::min({(x1 + align_ - 1) / align_ * align_, canvas.columns, limit.x + limit.width});
  unsigned top = std::max(y0, limit.y), end = std::min(y1, limit.y + limit.height);
  if (x0 >= x1 || top >= end) return std::nullopt;
  return Rect{x0, top, x1 - x0, end - top};
}

}  // namespace bgi
