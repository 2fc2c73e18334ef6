// The pixels of graphics mode, and which of them changed since they were
// last shown on the terminal. Included by the program's modules (through
// graphics.h), so it includes nothing that declares the C library's printf.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bgi {

// A colour number 0..15. Its own type, so that the compiler knows a pixel
// store cannot change the plotting loop's other variables.
enum class Pixel : std::uint8_t {};

// Per row, one bit for each of up to 64 column chunks that changed.
enum class ChunkMask : std::uint64_t {};

// One bit per pixel, set where the pixel is not colour 0.
enum class PaintedBits : std::uint64_t {};

struct Canvas {
  Pixel* pixels = nullptr;
  PaintedBits* painted = nullptr;
  ChunkMask* changed = nullptr;
  unsigned columns = 0;
  unsigned rows = 0;
  unsigned chunk_shift = 0;  // column x lies in chunk x >> chunk_shift
  // The colour of every painted pixel; 0 before the first, -1 once two differ.
  int sole_colour = 0;

  // Setting a pixel to the colour it has is by far the most common case
  // while plotting, and the bit plane (an eighth of the pixels' size, so
  // it stays in the cache) answers it without reading the pixel.
  void set(int x, int y, int color) {
    if (static_cast<unsigned>(x) >= columns || static_cast<unsigned>(y) >= rows) return;
    int value = color & 15;
    std::size_t i = static_cast<std::size_t>(y) * columns + static_cast<unsigned>(x);
    std::uint64_t word = static_cast<std::uint64_t>(painted[i / 64]);
    std::uint64_t bit = std::uint64_t{1} << (i % 64);
    bool was_painted = (word & bit) != 0;
    if (was_painted ? value == sole_colour : value == 0) return;
    if (was_painted && static_cast<int>(pixels[i]) == value) return;
    pixels[i] = static_cast<Pixel>(value);
    painted[i / 64] = static_cast<PaintedBits>(value != 0 ? word | bit : word & ~bit);
    if (value != 0 && value != sole_colour) sole_colour = sole_colour == 0 ? value : -1;
    std::uint64_t chunk = std::uint64_t{1} << (static_cast<unsigned>(x) >> chunk_shift);
    changed[y] = static_cast<ChunkMask>(static_cast<std::uint64_t>(changed[y]) | chunk);
  }

  int at(unsigned x, unsigned y) const {
    return x < columns && y < rows ? static_cast<int>(pixels[std::size_t{y} * columns + x]) : 0;
  }
  std::uint64_t changes(unsigned y) const { return static_cast<std::uint64_t>(changed[y]); }
};

// The canvas putpixel draws on; empty outside graphics mode.
extern Canvas canvas;

// Forgets all changes of rows [first, last).
void clear_changes(Canvas& c, unsigned first, unsigned last);

// Marks every pixel changed, so that the next update shows all of them.
void mark_all_changed(Canvas& c);

}  // namespace bgi
