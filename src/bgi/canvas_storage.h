// The memory behind a canvas.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "bgi/canvas.h"

namespace bgi {

// The most pixels a canvas may have: 8192 x 8192, twice an 8K screen. A
// terminal that reports more is refused before any memory is touched.
inline constexpr std::size_t kMaxCanvasPixels = std::size_t{1} << 26;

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
