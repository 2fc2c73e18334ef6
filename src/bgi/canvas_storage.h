// The memory behind a canvas.
#pragma once

#include <memory>
#include <vector>

#include "bgi/canvas.h"

namespace bgi {

// The memory behind a canvas of a given size, all colour 0 and unchanged.
// Large canvases sit on huge pages where the system offers them: the
// plotting loop touches pixels all over the surface, and with small pages
// the address translations alone would miss the caches.
class CanvasStorage {
 public:
  CanvasStorage(unsigned columns, unsigned rows);
  Canvas view();

 private:
  struct Free {
    void operator()(Pixel* p) const;
  };
  unsigned columns_, rows_;
  std::unique_ptr<Pixel[], Free> pixels_;
  std::vector<PaintedBits> painted_;
  std::vector<ChunkMask> changed_;
};

}  // namespace bgi
