/*
 * Keeps changed pixels as one 64-bit mask a row, in memory it does not own. Marking turns columns
 * into chunk bits and columns_of turns them back, both by the shift fixed at construction. Bits
 * stay set until clear or move_to.
 */
#include "canvas/change_map.h"

#include <algorithm>
#include <bit>

namespace bgi {

namespace {

// The smallest shift that keeps the last column within chunk 63: 1920 columns give 5, as 1919 >> 5
// is 59.
unsigned chunk_shift_for(unsigned columns) {
  unsigned shift = 0;
  while (columns > 0 && ((columns - 1) >> shift) >= 64) ++shift;
  return shift;
}

}  // namespace

ChangeMap::ChangeMap(ChunkMask* masks, unsigned columns, unsigned rows)
    : masks_(masks), columns_(columns), rows_(rows), chunk_shift_(chunk_shift_for(columns)) {}

std::uint64_t ChangeMap::rows(unsigned first, unsigned last) const {
  std::uint64_t mask = 0;
  for (unsigned y = first; y < std::min(last, rows_); ++y) mask |= row(y);
  return mask;
}

std::uint64_t ChangeMap::chunks(unsigned x0, unsigned x1) const {
  unsigned first = x0 >> chunk_shift_, last = (x1 - 1) >> chunk_shift_;
  // At shift 5, columns [40, 100) lie in chunks 1 to 3: 15 & ~1 = 14. A last chunk above 63 would
  // shift too far.
  return (last >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << last) - 1) &
         ~((std::uint64_t{1} << first) - 1);
}

std::pair<unsigned, unsigned> ChangeMap::columns_of(std::uint64_t chunks) const {
  // Gaps are included: at shift 5, bits 1 and 3 give [32, 128).
  return {unsigned(std::countr_zero(chunks)) << chunk_shift_,
          (64u - unsigned(std::countl_zero(chunks))) << chunk_shift_};
}

bool ChangeMap::any() const {
  return std::any_of(masks_, masks_ + rows_, [](ChunkMask m) { return m != ChunkMask{0}; });
}

void ChangeMap::mark(unsigned x0, unsigned x1, unsigned first, unsigned last) {
  std::uint64_t bits = chunks(x0, x1);
  for (unsigned y = first; y < std::min(last, rows_); ++y)
    masks_[y] = static_cast<ChunkMask>(static_cast<std::uint64_t>(masks_[y]) | bits);
}

void ChangeMap::mark_all() {
  std::fill(masks_, masks_ + rows_, static_cast<ChunkMask>(~std::uint64_t{0}));
}

void ChangeMap::clear(unsigned first, unsigned last) {
  std::fill(masks_ + std::min(first, rows_), masks_ + std::min(last, rows_), ChunkMask{0});
}

bool ChangeMap::move_to(ChangeMap& to) {
  bool changed = false;
  for (unsigned y = 0; y < rows_; ++y) {
    if (masks_[y] == ChunkMask{0}) continue;
    changed = true;
    // Merged, so changes `to` still holds stay marked.
    to.masks_[y] = static_cast<ChunkMask>(static_cast<std::uint64_t>(to.masks_[y]) |
                                          static_cast<std::uint64_t>(masks_[y]));
    masks_[y] = ChunkMask{0};
  }
  return changed;
}

}  // namespace bgi
