// The memory behind a canvas.
#pragma once

#include <memory>
#include <vector>

#include "canvas/canvas.h"

namespace bgi {

// The memory behind a canvas of a given size, all colour 0 and unchanged.
// Throws std::bad_alloc for a canvas of more than kMaxCanvasPixels.
class CanvasStorage {
 public:
  CanvasStorage(unsigned columns, unsigned rows);
  // A canvas on this memory, with nothing deferred.
  Canvas view();

 private:
  unsigned columns_, rows_;
  std::unique_ptr<Pixel[]> pixels_;
  std::vector<PaintedBits> painted_;
  std::vector<ChunkMask> changed_;
  std::vector<Filed> filed_;
};

}  // namespace bgi
