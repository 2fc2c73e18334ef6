#include "canvas/canvas_storage.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>

namespace bgi {

namespace {

// Pixel numbers, and the spare word's bits, must fit a Filed.
static_assert(kMaxCanvasPixels <= std::numeric_limits<std::uint32_t>::max() - 128);

std::size_t pixel_count(unsigned columns, unsigned rows) {
  std::size_t count = std::size_t{columns} * rows;
  if (count > kMaxCanvasPixels) throw std::bad_alloc();
  return count;
}

std::size_t level2_cache_bytes() {
  long size = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
  return size > 0 ? std::size_t(size) : std::size_t{512} << 10;
}

}  // namespace

// The colour bytes are left as they come: each is written before it is
// first read, and a 4K canvas that never sees a second colour never
// touches its 8 MB.
CanvasStorage::CanvasStorage(unsigned columns, unsigned rows)
    : columns_(columns),
      rows_(rows),
      pixels_(new Pixel[pixel_count(columns, rows)]),
      painted_(std::size_t{columns} * rows / 64 + 2, PaintedBits{0}),
      changed_(rows, ChunkMask{0}),
      filed_(PlotRing::kSlots) {
  painted_.back() = static_cast<PaintedBits>(~std::uint64_t{0});
}

Canvas CanvasStorage::view() {
  Pixels pixels(pixels_.get(), painted_.data(), columns_, rows_);
  std::size_t cache_words = level2_cache_bytes() / sizeof(PaintedBits);
  PlotRing ring(filed_.data(), pixels.always_painted(), painted_.size() > cache_words, cache_words);
  return Canvas(pixels, ChangeMap(changed_.data(), columns_, rows_), ring);
}

}  // namespace bgi
