#include "canvas/canvas.h"

namespace bgi {

void Canvas::settle() {
  ring_.drain([&](std::uint32_t due) {
    if (!pixels_.is_painted(due)) paint(due);
  });
}

void Canvas::set_at(std::uint32_t i, int value) {
  if (!pixels_.set(i, value)) return;
  ring_.defer(pixels_.painted_colour());
  ring_.count_painted();  // the pacer judges the picture's growth by it
  changes_.mark(i);
}

// Only rows marked changed can differ; every change marks its row.
bool Canvas::hand_over_picture(Canvas& to) {
  settle();
  to.pixels_.follow(pixels_);
  to.ring_.defer(0);
  for (unsigned y = 0; y < changes_.height(); ++y)
    if (changes_.row(y) != 0) to.pixels_.copy_row(pixels_, y);
  return changes_.move_to(to.changes_);
}

}  // namespace bgi
