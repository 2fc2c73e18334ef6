/*
 * Turns one band's change mask into a single rectangle, so unchanged columns between two changes
 * are included.
 */
#include "drivers/band_scan.h"

#include <algorithm>

namespace bgi {

std::optional<Rect> BandScan::take_band(ChangeMap& changes, unsigned y0, const Rect& limit) const {
  unsigned y1 = std::min(changes.height(), y0 + band_height_);
  std::uint64_t mask = changes.rows(y0, y1);
  if (mask == 0) return std::nullopt;
  changes.clear(y0, y1);
  auto [x0, x1] = changes.columns_of(mask);
  // With align_ 2, columns 5 to 7 become 4 to 8.
  x0 = std::max(x0 / align_ * align_, limit.x);
  x1 = std::min({(x1 + align_ - 1) / align_ * align_, changes.width(), limit.x + limit.width});
  unsigned top = std::max(y0, limit.y), end = std::min(y1, limit.y + limit.height);
  // The subtractions below are unsigned and would wrap here.
  if (x0 >= x1 || top >= end) return std::nullopt;
  return Rect{x0, top, x1 - x0, end - top};
}

}  // namespace bgi
