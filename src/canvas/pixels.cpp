#include "canvas/pixels.h"

#include <algorithm>
#include <bit>

namespace bgi {

template <typename Visit>
void Pixels::for_each_painted(std::size_t first, std::size_t end, Visit visit) const {
  for (std::size_t w = first / 64; w * 64 < end; ++w) {
    auto bits = static_cast<std::uint64_t>(painted_[w]);
    if (w == first / 64) bits &= ~std::uint64_t{0} << (first % 64);
    for (; bits != 0; bits &= bits - 1) {
      std::size_t i = w * 64 + unsigned(std::countr_zero(bits));
      if (i >= end) return;
      visit(i);
    }
  }
}

void Pixels::copy_colours(Pixels& to, std::size_t first, std::size_t end) const {
  for_each_painted(first, end, [&](std::size_t i) { to.colours_[i] = colours_[i]; });
}

std::uint64_t Pixels::painted_run(unsigned x, unsigned y, unsigned count) const {
  if (x >= columns_ || y >= rows_) return 0;
  std::size_t first = std::size_t{y} * columns_ + x;
  std::size_t word = first / 64;
  unsigned shift = unsigned(first % 64);
  auto bits = static_cast<std::uint64_t>(painted_[word]) >> shift;
  // The word after the last pixel's is the spare one, all set: masked off below.
  if (shift != 0) bits |= static_cast<std::uint64_t>(painted_[word + 1]) << (64 - shift);
  unsigned left = std::min(columns_ - x, count);
  return left >= 64 ? bits : bits & ((std::uint64_t{1} << left) - 1);
}

bool Pixels::set(std::uint32_t i, int value) {
  std::uint64_t word = static_cast<std::uint64_t>(painted_[i / 64]);
  std::uint64_t bit = std::uint64_t{1} << (i % 64);
  int old = (word & bit) == 0 ? 0 : sole_colour_ > 0 ? sole_colour_ : static_cast<int>(colours_[i]);
  if (old == value) return false;
  if (value == 0) {
    painted_[i / 64] = static_cast<PaintedBits>(word & ~bit);
    some_cleared_ = true;
  } else {
    if (sole_colour_ == 0) sole_colour_ = value;
    if (sole_colour_ > 0 && value != sole_colour_) write_colours();
    if (sole_colour_ < 0) colours_[i] = static_cast<Pixel>(value);
    painted_[i / 64] = static_cast<PaintedBits>(word | bit);
  }
  return true;
}

// A second colour: from now on the colour bytes hold the picture.
void Pixels::write_colours() {
  for_each_painted(0, std::size_t{columns_} * rows_,
                   [&](std::size_t i) { colours_[i] = static_cast<Pixel>(sole_colour_); });
  sole_colour_ = -1;
}

// From a second colour on, the colour bytes hold the picture: all of them
// go over once, then those of changed rows.
void Pixels::follow(const Pixels& from) {
  if (from.sole_colour_ < 0 && sole_colour_ >= 0)
    from.copy_colours(*this, 0, std::size_t{columns_} * rows_);
  sole_colour_ = from.sole_colour_;
  some_cleared_ = from.some_cleared_;
}

// The words at the row's ends hold bits of the rows beside it too: those
// are the same in both, or changed and copied as well.
void Pixels::copy_row(const Pixels& from, unsigned y) {
  std::size_t first = std::size_t{y} * columns_, end = first + columns_;
  std::copy(from.painted_ + first / 64, from.painted_ + (end - 1) / 64 + 1, painted_ + first / 64);
  if (sole_colour_ < 0) from.copy_colours(*this, first, end);
}

}  // namespace bgi
