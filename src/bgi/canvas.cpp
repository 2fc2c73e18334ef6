#include <algorithm>

#include "bgi/canvas_storage.h"

namespace bgi {

Canvas canvas;

static unsigned chunk_shift_for(unsigned columns) {
  unsigned shift = 0;
  while (columns > 0 && ((columns - 1) >> shift) >= 64) ++shift;
  return shift;
}

CanvasStorage::CanvasStorage(unsigned columns, unsigned rows)
    : columns_(columns),
      rows_(rows),
      pixels_(std::size_t{columns} * rows, Pixel{0}),
      painted_((std::size_t{columns} * rows + 63) / 64, PaintedBits{0}),
      changed_(rows, ChunkMask{0}) {}

Canvas CanvasStorage::view() {
  Canvas c;
  c.pixels = pixels_.data();
  c.painted = painted_.data();
  c.changed = changed_.data();
  c.columns = columns_;
  c.rows = rows_;
  c.chunk_shift = chunk_shift_for(columns_);
  return c;
}

void clear_changes(Canvas& c, unsigned first, unsigned last) {
  std::fill(c.changed + std::min(first, c.rows), c.changed + std::min(last, c.rows), ChunkMask{0});
}

void mark_all_changed(Canvas& c) {
  std::fill(c.changed, c.changed + c.rows, static_cast<ChunkMask>(~std::uint64_t{0}));
}

}  // namespace bgi
