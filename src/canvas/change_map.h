// Which pixels of a picture changed since they were last shown on the
// terminal, as column chunks of each row. Included by the program's
// modules (through graphics.h), so it includes nothing that declares the
// C library's printf.
#pragma once

#include <cstdint>
#include <utility>

namespace bgi {

// Per row, one bit for each of up to 64 column chunks that changed.
enum class ChunkMask : std::uint64_t {};

class ChangeMap {
 public:
  // No pixels at all.
  ChangeMap() = default;
  // The changes of a picture of columns x rows pixels, all unchanged: one
  // mask a row, in memory that outlives it.
  ChangeMap(ChunkMask* masks, unsigned columns, unsigned rows);

  unsigned width() const { return columns_; }
  unsigned height() const { return rows_; }

  // Which column chunks of row y changed, one bit each.
  std::uint64_t row(unsigned y) const { return static_cast<std::uint64_t>(masks_[y]); }
  // Those of the rows [first, last) together.
  std::uint64_t rows(unsigned first, unsigned last) const;
  // The bits of a row's mask that stand for the columns [x0, x1), x0 < x1.
  std::uint64_t chunks(unsigned x0, unsigned x1) const;
  // The columns the set bits of `chunks` (not 0) stand for: from the first
  // column of the lowest to the end of the highest, which may pass the width.
  std::pair<unsigned, unsigned> columns_of(std::uint64_t chunks) const;
  // Whether any row changed.
  bool any() const;

  // Marks pixel i changed (pixels numbered row by row).
  void mark(std::uint32_t i) {
    unsigned y = i / columns_;
    unsigned x = i % columns_;
    masks_[y] = static_cast<ChunkMask>(static_cast<std::uint64_t>(masks_[y]) |
                                       std::uint64_t{1} << (x >> chunk_shift_));
  }
  // Marks columns [x0, x1) of rows [first, last) changed, x0 < x1.
  void mark(unsigned x0, unsigned x1, unsigned first, unsigned last);
  // Marks every pixel changed, so that the next update shows all of them.
  void mark_all();
  // Forgets all changes of rows [first, last).
  void clear(unsigned first, unsigned last);
  // Adds these changes to those of `to`, a map of the same size, and
  // forgets them. False when there were none.
  bool move_to(ChangeMap& to);

 private:
  ChunkMask* masks_ = nullptr;
  unsigned columns_ = 0, rows_ = 0;
  unsigned chunk_shift_ = 0;  // column x lies in chunk x >> chunk_shift_
};

}  // namespace bgi
