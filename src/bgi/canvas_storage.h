// The memory behind a canvas.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "bgi/canvas.h"

namespace bgi {

// The largest graphics surface in either direction: more than any real
// display has (twice an 8K screen), and the most a terminal's claimed size
// can cost us.
inline constexpr int kLargestSurface = 8192;

// The most pixels a canvas may have. A terminal that reports more is
// refused before any memory is touched.
inline constexpr std::size_t kMaxCanvasPixels = std::size_t{kLargestSurface} * kLargestSurface;

// The memory behind a canvas of a given size, all colour 0 and unchanged.
// Throws std::bad_alloc for a canvas of more than kMaxCanvasPixels.
class CanvasStorage {
 public:
  CanvasStorage(unsigned columns, unsigned rows);
  Canvas view();

 private:
  unsigned columns_, rows_;
  std::unique_ptr<Pixel[]> pixels_;
  std::vector<PaintedBits> painted_;
  std::vector<ChunkMask> changed_;
  std::vector<Filed> filed_;
};

}  // namespace bgi
