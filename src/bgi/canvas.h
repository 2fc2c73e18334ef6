// The pixels of graphics mode, and which of them changed since they were
// last shown on the terminal. Included by the program's modules (through
// graphics.h), so it includes nothing that declares the C library's printf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace bgi {

// A colour number 0..15. Its own type, so that the compiler knows a pixel
// store cannot change the plotting loop's other variables; likewise below.
enum class Pixel : std::uint8_t {};

// Per row, one bit for each of up to 64 column chunks that changed.
enum class ChunkMask : std::uint64_t {};

// One bit per pixel, set where the pixel is not colour 0.
enum class PaintedBits : std::uint64_t {};

// The index of a plotted pixel whose bit has not been tested yet.
enum class Filed : std::uint32_t {};

// A rectangle of pixels.
struct Rect {
  unsigned x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// While only one colour is in use, the bit plane alone holds the picture:
// a set bit is a pixel in the sole colour. The colour bytes are written
// only once a second colour appears.
struct Canvas {
  // Plots wait in this many slots, one per pass.
  static constexpr unsigned kSlots = 16;
  // With fetch_ahead, plot() fetches the bit of the slot due in kLead passes.
  static constexpr unsigned kLead = 8;
  // deferred_colour when plot() defers nothing.
  static constexpr int kNoDeferral = 16;

  // Sets one pixel to colour `color` & 15 at once. Pixels off the canvas
  // are ignored.
  void set(int x, int y, int color) {
    if (static_cast<unsigned>(x) >= columns || static_cast<unsigned>(y) >= rows) return;
    if (deferred_colour != kNoDeferral) settle();
    set_at(static_cast<std::uint32_t>(y) * columns + static_cast<unsigned>(x), color & 15);
  }

  // Like set, but reads see the pixel only after the next settle(). Made
  // for pixel after pixel: `pass` should count down from call to call, as
  // kbhit's count does, though any value gives the same picture.
  //
  // While an orbit is plotted nearly every pixel already has its colour;
  // what costs is learning that, a load whose address is known only late
  // in the pass. So a pixel in the sole colour is filed, and its bit is
  // tested kSlots passes later, when that load can start at once. Only one
  // colour is ever filed, so the order in which filed pixels are carried
  // out does not matter.
  void plot(int x, int y, int color, int pass) {
    if ((color & 15) != deferred_colour) [[unlikely]]
      return set(x, y, color);
    if (static_cast<unsigned>(x) >= columns || static_cast<unsigned>(y) >= rows) return;
    // Passes count down, so the slot of pass - kLead falls due in kLead.
    if (fetch_ahead) fetch(filed[static_cast<unsigned>(pass + kSlots - kLead) % kSlots]);
    Filed& slot = filed[static_cast<unsigned>(pass) % kSlots];
    Filed due = slot;
    slot = static_cast<Filed>(static_cast<std::uint32_t>(y) * columns + static_cast<unsigned>(x));
    if (!is_painted(due)) [[unlikely]]
      paint(due);
  }

  // Carries out every filed plot.
  void settle();

  int at(unsigned x, unsigned y) const {
    if (x >= columns || y >= rows) return 0;
    std::uint32_t i = y * columns + x;
    if (!is_painted(static_cast<Filed>(i))) return 0;
    return sole_colour > 0 ? sole_colour : static_cast<int>(pixels[i]);
  }
  // The size in pixels.
  unsigned width() const { return columns; }
  unsigned height() const { return rows; }

  // Which column chunks of row y changed since the changes were last
  // cleared, one bit each.
  std::uint64_t changes(unsigned y) const { return static_cast<std::uint64_t>(changed[y]); }
  // Those of the rows [first, last) together.
  std::uint64_t changes(unsigned first, unsigned last) const;
  // The bits of changes() that stand for the columns [x0, x1), x0 < x1.
  std::uint64_t chunks(unsigned x0, unsigned x1) const;
  // The columns the set bits of `chunks` (not 0) stand for: from the first
  // column of the lowest to the end of the highest, which may pass the width.
  std::pair<unsigned, unsigned> columns_of(std::uint64_t chunks) const;
  // Forgets all changes of rows [first, last).
  void clear_changes(unsigned first, unsigned last);
  // Marks every pixel changed, so that the next update shows all of them.
  void mark_all_changed();

  // How many pixels plot() has painted so far.
  std::size_t plotted() const { return painted_by_plot; }
  // The colour every painted pixel has: 0 before the first, -1 once two
  // differ.
  int painted_colour() const { return sole_colour; }
  // Whether a painted pixel was ever set back to colour 0: a terminal that
  // draws colour 0 as transparent would still show it.
  bool ever_cleared() const { return some_cleared; }

  // Whether pixels x .. x + count - 1 of row y are painted (not colour 0),
  // pixel x in bit 0; `count` is at most 64, and bits past it or past the
  // row's end are clear. Lets an encoder take 64 pixels at a time while one
  // colour is in use.
  std::uint64_t painted_run(unsigned x, unsigned y, unsigned count = 64) const;

 private:
  friend class CanvasStorage;
  friend bool hand_over_picture(Canvas& from, Canvas& to);

  Pixel* pixels = nullptr;         // valid where painted, once sole_colour is -1
  PaintedBits* painted = nullptr;  // one spare word at the end, all set
  ChunkMask* changed = nullptr;
  Filed* filed = nullptr;  // kSlots of them
  Filed none_filed{};      // a bit of the spare word: an empty slot
  unsigned columns = 0;
  unsigned rows = 0;
  unsigned chunk_shift = 0;  // column x lies in chunk x >> chunk_shift
  // The colour of every painted pixel; 0 before the first, -1 once two differ.
  int sole_colour = 0;
  // The sole colour once there is one, else kNoDeferral.
  int deferred_colour = kNoDeferral;
  // Whether the bits plot() tests no longer fit the cache, so that it
  // fetches them ahead: the bit plane is larger than the cache, and so
  // many pixels were painted that they may be spread all over it.
  bool fetch_ahead = false;
  bool large_plane = false;
  bool some_cleared = false;  // see ever_cleared()
  std::size_t painted_by_plot = 0;
  std::size_t cache_words = 0;  // words of the bit plane the cache holds

  bool is_painted(Filed pixel) const {
    auto i = static_cast<std::uint32_t>(pixel);
    return (static_cast<std::uint64_t>(painted[i / 64]) >> (i % 64) & 1) != 0;
  }
  void fetch(Filed pixel) const {
    __builtin_prefetch(&painted[static_cast<std::uint32_t>(pixel) / 64]);
  }
  // Paints a pixel in the sole colour; painting it twice does no harm.
  void paint(Filed pixel) {
    auto i = static_cast<std::uint32_t>(pixel);
    // Hides where i came from, so that the compiler works out these
    // addresses here rather than on every pass in case they are needed.
    asm("" : "+r"(i));
    painted[i / 64] = static_cast<PaintedBits>(static_cast<std::uint64_t>(painted[i / 64]) |
                                               std::uint64_t{1} << (i % 64));
    ++painted_by_plot;
    mark_changed(i);
  }
  void set_at(std::uint32_t i, int value);
  void write_colours();
  void mark_changed(std::uint32_t i) {
    unsigned y = i / columns;
    unsigned x = i % columns;
    changed[y] = static_cast<ChunkMask>(static_cast<std::uint64_t>(changed[y]) |
                                        std::uint64_t{1} << (x >> chunk_shift));
  }
  // Calls `visit` with the index of each painted pixel among [first, end).
  template <typename Visit>
  void for_each_painted(std::size_t first, std::size_t end, Visit visit) const;
  // Copies to `to` the colour bytes of the painted pixels among [first,
  // end): the others hold nothing.
  void copy_colours(Canvas& to, std::size_t first, std::size_t end) const;
};

// The canvas putpixel draws on; empty outside graphics mode.
extern Canvas canvas;

// Makes `to`, a canvas of the same size that was handed `from`'s picture
// before (or is blank, as `from` was), show what `from` shows after
// settling it, and moves `from`'s changes to `to`'s. False when there were
// none.
bool hand_over_picture(Canvas& from, Canvas& to);

}  // namespace bgi
