/*
 * Keeps a picture as one bit per pixel, with colour bytes that come into use at the second colour,
 * and marks the changed column chunks of each row. CanvasStorage owns the memory and view() gives
 * out plain pointers into it, so the storage must outlive its views. Pixels filed by plot() are
 * carried out by settle(), which set() runs before set_at() can change the colour they stand for.
 * hand_over_picture() passes the picture and its change marks on to a second canvas.
 */
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <span>

#include "bgi/canvas_storage.h"

namespace bgi {

Canvas canvas;

namespace {

// The smallest shift that fits all columns into 64 chunks: for 640 columns, 639 >> 3 is 79 but 639
// >> 4 is 39, so the shift is 4 and a chunk is 16 columns wide.
unsigned chunk_shift_for(unsigned columns) {
  unsigned shift = 0;
  while (columns > 0 && ((columns - 1) >> shift) >= 64) ++shift;
  return shift;
}

// Pixel indices, and the spare word's bits, must fit a Filed.
static_assert(kMaxCanvasPixels <= std::numeric_limits<std::uint32_t>::max() - 128);

std::size_t pixel_count(unsigned columns, unsigned rows) {
  std::size_t count = std::size_t{columns} * rows;
  if (count > kMaxCanvasPixels) throw std::bad_alloc();
  return count;
}

std::size_t level2_cache_bytes() {
  long size = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
  return size > 0 ? std::size_t(size) : std::size_t{512} << 10;
}

}  // namespace

template <typename Visit>
void Canvas::for_each_painted(std::size_t first, std::size_t end, Visit visit) const {
  for (std::size_t w = first / 64; w * 64 < end; ++w) {
    auto bits = static_cast<std::uint64_t>(painted[w]);
    // The first word may begin before `first`; its lower bits belong to earlier pixels and are
    // dropped.
    if (w == first / 64) bits &= ~std::uint64_t{0} << (first % 64);
    for (; bits != 0; bits &= bits - 1) {
      std::size_t i = w * 64 + unsigned(std::countr_zero(bits));
      if (i >= end) return;
      visit(i);
    }
  }
}

void Canvas::copy_colours(Canvas& to, std::size_t first, std::size_t end) const {
  for_each_painted(first, end, [&](std::size_t i) { to.pixels[i] = pixels[i]; });
}

// The colour bytes are left as they come: each is written before it is
// first read, and a 4K canvas that never sees a second colour never
// touches its 8 MB.
CanvasStorage::CanvasStorage(unsigned columns, unsigned rows)
    : columns_(columns),
      rows_(rows),
      pixels_(new Pixel[pixel_count(columns, rows)]),
      painted_(std::size_t{columns} * rows / 64 + 2, PaintedBits{0}),
      changed_(rows, ChunkMask{0}),
      filed_(Canvas::kSlots) {
  // The spare word is all set so that an empty slot, which points into it, tests as painted and
  // plot() needs no separate check for emptiness.
  painted_.back() = static_cast<PaintedBits>(~std::uint64_t{0});
}

Canvas CanvasStorage::view() {
  Canvas c;
  c.pixels = pixels_.get();
  c.painted = painted_.data();
  c.changed = changed_.data();
  c.filed = filed_.data();
  c.none_filed = static_cast<Filed>((painted_.size() - 1) * 64);
  c.columns = columns_;
  c.rows = rows_;
  c.chunk_shift = chunk_shift_for(columns_);
  c.cache_words = level2_cache_bytes() / sizeof(PaintedBits);
  c.large_plane = painted_.size() > c.cache_words;
  std::fill(filed_.begin(), filed_.end(), c.none_filed);
  return c;
}

std::uint64_t Canvas::painted_run(unsigned x, unsigned y, unsigned count) const {
  if (x >= columns || y >= rows) return 0;
  std::size_t first = std::size_t{y} * columns + x;
  std::size_t word = first / 64;
  unsigned shift = unsigned(first % 64);
  // With first % 64 at 60, the low 4 bits come from this word and the next 60 from the following
  // one. A shift of 0 must skip the second load, as shifting by 64 is undefined.
  auto bits = static_cast<std::uint64_t>(painted[word]) >> shift;
  // The word after the last pixel's is the spare one, all set: masked off below.
  if (shift != 0) bits |= static_cast<std::uint64_t>(painted[word + 1]) << (64 - shift);
  unsigned left = std::min(columns - x, count);
  return left >= 64 ? bits : bits & ((std::uint64_t{1} << left) - 1);
}

// Empties all slots, painting those whose bit is still clear. Filed pixels carry no colour of
// their own, so this must run while sole_colour is still the one they were filed under.
void Canvas::settle() {
  if (filed == nullptr) return;
  for (Filed& slot : std::span(filed, kSlots)) {
    if (!is_painted(slot)) paint(slot);
    slot = none_filed;
  }
  fetch_ahead = large_plane && painted_by_plot > cache_words;
}

void Canvas::set_at(std::uint32_t i, int value) {
  std::uint64_t word = static_cast<std::uint64_t>(painted[i / 64]);
  std::uint64_t bit = std::uint64_t{1} << (i % 64);
  // The colour byte of an unpainted pixel may never have been written, so the bit is tested before
  // the byte is read.
  int old = (word & bit) == 0 ? 0 : sole_colour > 0 ? sole_colour : static_cast<int>(pixels[i]);
  if (old == value) return;
  if (value == 0) {
    painted[i / 64] = static_cast<PaintedBits>(word & ~bit);
    some_cleared = true;
  } else {
    if (sole_colour == 0) sole_colour = value;
    // This must come before the new pixel's bit is set and before its byte is stored:
    // write_colours() gives every painted pixel the old sole colour.
    if (sole_colour > 0 && value != sole_colour) write_colours();
    if (sole_colour < 0) pixels[i] = static_cast<Pixel>(value);
    painted[i / 64] = static_cast<PaintedBits>(word | bit);
  }
  deferred_colour = sole_colour > 0 ? sole_colour : kNoDeferral;
  mark_changed(i);
}

// A second colour: from now on the colour bytes hold the picture.
void Canvas::write_colours() {
  for_each_painted(0, std::size_t{columns} * rows,
                   [&](std::size_t i) { pixels[i] = static_cast<Pixel>(sole_colour); });
  sole_colour = -1;
}

std::uint64_t Canvas::changes(unsigned first, unsigned last) const {
  std::uint64_t mask = 0;
  for (unsigned y = first; y < std::min(last, rows); ++y) mask |= changes(y);
  return mask;
}

// With chunk_shift 4, columns 20 to 49 (x0 = 20, x1 = 50) lie in chunks 1 to 3: 15 with bit 0
// removed gives 14.
std::uint64_t Canvas::chunks(unsigned x0, unsigned x1) const {
  unsigned first = x0 >> chunk_shift, last = (x1 - 1) >> chunk_shift;
  return (last >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << last) - 1) &
         ~((std::uint64_t{1} << first) - 1);
}

// The reverse of chunks(): with chunk_shift 4, mask 14 gives columns 16 to 64. An empty mask has
// no lowest bit, so callers must test for 0 first.
std::pair<unsigned, unsigned> Canvas::columns_of(std::uint64_t chunks) const {
  return {unsigned(std::countr_zero(chunks)) << chunk_shift,
          (64u - unsigned(std::countl_zero(chunks))) << chunk_shift};
}

void Canvas::clear_changes(unsigned first, unsigned last) {
  std::fill(changed + std::min(first, rows), changed + std::min(last, rows), ChunkMask{0});
}

void Canvas::mark_all_changed() {
  std::fill(changed, changed + rows, static_cast<ChunkMask>(~std::uint64_t{0}));
}

bool hand_over_picture(Canvas& from, Canvas& to) {
  from.settle();
  std::size_t pixels = std::size_t{from.columns} * from.rows;
  // From a second colour on, the colour bytes hold the picture: all of
  // them go over once, then those of changed rows.
  if (from.sole_colour < 0 && to.sole_colour >= 0) from.copy_colours(to, 0, pixels);
  to.sole_colour = from.sole_colour;
  to.some_cleared = from.some_cleared;
  to.deferred_colour = Canvas::kNoDeferral;
  bool changed = false;
  // Only rows marked changed can differ; every change marks its row.
  for (unsigned y = 0; y < from.rows; ++y) {
    auto chunks = static_cast<std::uint64_t>(from.changed[y]);
    if (chunks == 0) continue;
    changed = true;
    std::size_t first = std::size_t{y} * from.columns, end = first + from.columns;
    // Whole words are copied, so bits of neighbouring rows may come along; if those differ, their
    // rows are marked too and get their own turn, colours included.
    std::copy(from.painted + first / 64, from.painted + (end - 1) / 64 + 1,
              to.painted + first / 64);
    if (from.sole_colour < 0) from.copy_colours(to, first, end);
    to.changed[y] = static_cast<ChunkMask>(static_cast<std::uint64_t>(to.changed[y]) | chunks);
    from.changed[y] = ChunkMask{0};
  }
  return changed;
}

}  // namespace bgi
