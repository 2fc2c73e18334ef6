// The pixels of a picture: a colour for each, kept as a bit plane of the
// pixels that are not colour 0 and, once two colours are in use, a byte
// each. Included by the program's modules (through graphics.h), so it
// includes nothing that declares the C library's printf.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bgi {

// The largest graphics surface in either direction: more than any real
// display has (twice an 8K screen), and the most a terminal's claimed size
// can cost us.
inline constexpr int kLargestSurface = 8192;

// The most pixels a picture may have. A terminal that reports more is
// refused before any memory is touched.
inline constexpr std::size_t kMaxCanvasPixels = std::size_t{kLargestSurface} * kLargestSurface;

// A colour number 0..15. Its own type, so that the compiler knows a pixel
// store cannot change the plotting loop's other variables; likewise below.
enum class Pixel : std::uint8_t {};

// One bit per pixel, set where the pixel is not colour 0.
enum class PaintedBits : std::uint64_t {};

// A rectangle of pixels.
struct Rect {
  unsigned x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// While only one colour is in use, the bit plane alone holds the picture:
// a set bit is a pixel in the sole colour. The colour bytes are written
// only once a second colour appears. Pixels are numbered row by row.
class Pixels {
 public:
  // No pixels at all.
  Pixels() = default;
  // A picture in memory that outlives it, all colour 0: `painted` holds
  // columns * rows / 64 + 2 words, all 0 but the last, which is all set;
  // `colours` holds columns * rows bytes, read only where written.
  Pixels(Pixel* colours, PaintedBits* painted, unsigned columns, unsigned rows)
      : colours_(colours), painted_(painted), columns_(columns), rows_(rows) {}

  unsigned width() const { return columns_; }
  unsigned height() const { return rows_; }
  bool contains(int x, int y) const {
    return static_cast<unsigned>(x) < columns_ && static_cast<unsigned>(y) < rows_;
  }
  // The number of pixel (x, y), which contains() holds.
  std::uint32_t index(int x, int y) const {
    return static_cast<std::uint32_t>(y) * columns_ + static_cast<unsigned>(x);
  }

  // The colour of pixel (x, y); 0 off the picture.
  int at(unsigned x, unsigned y) const {
    if (x >= columns_ || y >= rows_) return 0;
    std::uint32_t i = y * columns_ + x;
    if (!is_painted(i)) return 0;
    return sole_colour_ > 0 ? sole_colour_ : static_cast<int>(colours_[i]);
  }
  // Whether pixel i is not colour 0; i may also be a bit of the spare last
  // word, which is.
  bool is_painted(std::uint32_t i) const {
    return (static_cast<std::uint64_t>(painted_[i / 64]) >> (i % 64) & 1) != 0;
  }
  // Starts loading the bit of pixel i, to be tested soon.
  void fetch(std::uint32_t i) const { __builtin_prefetch(&painted_[i / 64]); }
  // A pixel number whose bit is always set, in the spare word.
  std::uint32_t always_painted() const {
    return static_cast<std::uint32_t>((std::size_t{columns_} * rows_ / 64 + 1) * 64);
  }

  // The colour every painted pixel has: 0 before the first, -1 once two
  // differ.
  int painted_colour() const { return sole_colour_; }
  // Whether a painted pixel was ever set back to colour 0: a terminal that
  // draws colour 0 as transparent would still show it.
  bool ever_cleared() const { return some_cleared_; }

  // Whether pixels x .. x + count - 1 of row y are painted (not colour 0),
  // pixel x in bit 0; `count` is at most 64, and bits past it or past the
  // row's end are clear. Lets an encoder take 64 pixels at a time while one
  // colour is in use.
  std::uint64_t painted_run(unsigned x, unsigned y, unsigned count = 64) const;

  // Sets pixel i to colour `value` (0..15); false when it had that colour.
  bool set(std::uint32_t i, int value);
  // Paints pixel i in the sole colour, once there is one; painting it
  // twice does no harm.
  void paint(std::uint32_t i) {
    // Hides where i came from, so that the compiler works out these
    // addresses here rather than on every pass in case they are needed.
    asm("" : "+r"(i));
    painted_[i / 64] = static_cast<PaintedBits>(static_cast<std::uint64_t>(painted_[i / 64]) |
                                                std::uint64_t{1} << (i % 64));
  }

  // Takes over how `from`, of the same size, holds its colours, before
  // its rows are copied: pixels last brought up to date from `from` (or
  // blank, as `from` was) are then up to date but for the rows it changed.
  void follow(const Pixels& from);
  // Copies row y of `from`, of the same size, once follow() has run.
  void copy_row(const Pixels& from, unsigned y);

 private:
  Pixel* colours_ = nullptr;        // valid where painted, once sole_colour_ is -1
  PaintedBits* painted_ = nullptr;  // one spare word at the end, all set
  unsigned columns_ = 0, rows_ = 0;
  int sole_colour_ = 0;        // see painted_colour()
  bool some_cleared_ = false;  // see ever_cleared()

  void write_colours();
  // Calls `visit` with the index of each painted pixel among [first, end).
  template <typename Visit>
  void for_each_painted(std::size_t first, std::size_t end, Visit visit) const;
  // Copies to `to` the colour bytes of the painted pixels among [first,
  // end): the others hold nothing.
  void copy_colours(Pixels& to, std::size_t first, std::size_t end) const;
};

}  // namespace bgi
