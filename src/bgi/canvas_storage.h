// The memory behind a canvas.
#pragma once

#include <vector>

#include "bgi/canvas.h"

namespace bgi {

// The memory behind a canvas of a given size, all colour 0 and unchanged.
class CanvasStorage {
 public:
  CanvasStorage(unsigned columns, unsigned rows);
  Canvas view();

 private:
  unsigned columns_, rows_;
  std::vector<Pixel> pixels_;
  std::vector<PaintedBits> painted_;
  std::vector<ChunkMask> changed_;
};

}  // namespace bgi
