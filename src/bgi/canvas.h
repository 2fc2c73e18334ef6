// The pixels of graphics mode, and which of them changed since they were
// last shown on the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bgi {

// A colour number 0..15. Its own type, so that the compiler knows a pixel
// store cannot change the plotting loop's other variables.
enum class Pixel : std::uint8_t {};

// Per row, one bit for each of up to 64 column chunks that changed.
enum class ChunkMask : std::uint64_t {};

struct Canvas {
  Pixel* pixels = nullptr;
  ChunkMask* changed = nullptr;
  unsigned columns = 0;
  unsigned rows = 0;
  unsigned chunk_shift = 0;  // column x lies in chunk x >> chunk_shift

  void set(int x, int y, int color) {
    if (static_cast<unsigned>(x) >= columns || static_cast<unsigned>(y) >= rows) return;
    Pixel value = static_cast<Pixel>(color & 15);
    Pixel& p = pixels[static_cast<std::size_t>(y) * columns + static_cast<unsigned>(x)];
    if (p == value) return;
    p = value;
    std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned>(x) >> chunk_shift);
    changed[y] = static_cast<ChunkMask>(static_cast<std::uint64_t>(changed[y]) | bit);
  }

  int at(unsigned x, unsigned y) const {
    return x < columns && y < rows ? static_cast<int>(pixels[std::size_t{y} * columns + x]) : 0;
  }
  std::uint64_t changes(unsigned y) const { return static_cast<std::uint64_t>(changed[y]); }
  unsigned chunk_width() const { return 1u << chunk_shift; }
};

// The canvas putpixel draws on; empty outside graphics mode.
extern Canvas canvas;

// The memory behind a canvas of a given size, all colour 0 and unchanged.
class CanvasStorage {
 public:
  CanvasStorage(unsigned columns, unsigned rows);
  Canvas view();

 private:
  unsigned columns_, rows_;
  std::vector<Pixel> pixels_;
  std::vector<ChunkMask> changed_;
};

// Forgets all changes of rows [first, last).
void clear_changes(Canvas& c, unsigned first, unsigned last);

// Marks every pixel changed, so that the next update shows all of them.
void mark_all_changed(Canvas& c);

}  // namespace bgi
