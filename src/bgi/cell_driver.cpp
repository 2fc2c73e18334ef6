/*
 * Draws the canvas as text cells, each standing for a small block of pixels that the raster turns
 * into a glyph and two colours. update() goes from changed chunks to cell rows to single cells,
 * and emit() writes a cell only when its look differs from the one in shown_. To keep output
 * short, the driver tracks the terminal's cursor and pen, so whatever it writes must keep
 * cursor_row_, cursor_column_ and pen_ in step. start() or resize() has to blank the screen before
 * the first update.
 */
#include "bgi/cell_driver.h"

#include <algorithm>
#include <vector>

#include "bgi/palette.h"

namespace bgi {

// Colour 0 wins only when no other colour occurs, so a thin line on an empty background stays
// visible: five 0s, two 4s and one 2 give 4. Ties go to the lower number, because a later colour
// needs strictly more votes.
int dominant_colour(const int* block, int count) {
  int votes[16] = {};
  for (int i = 0; i < count; ++i) ++votes[block[i] & 15];
  int best = 0;
  for (int c = 1; c < 16; ++c)
    if (votes[c] > 0 && (best == 0 || votes[c] > votes[best])) best = c;
  return best;
}

namespace {

class CellDriver final : public Driver {
 public:
  CellDriver(const CellRaster& raster, const TerminalSize& size, Charset charset)
      : raster_(raster), charset_(charset), surface_(size) {
    reset_grid(size);
  }

  int number() const override { return raster_.driver_number; }
  unsigned columns() const override { return unsigned(surface_.columns * raster_.cell_width); }
  unsigned rows() const override { return unsigned(surface_.rows * raster_.cell_height); }

  void start(std::string& out) override { blank(out); }

  void update(Canvas& canvas, std::string& out) override {
    int cell_rows = std::min(grid_.rows, ceil_div(int(canvas.rows), raster_.cell_height));
    for (int r = 0; r < cell_rows; ++r) {
      std::uint64_t changed = changes_in_cell_row(canvas, r);
      if (changed != 0) update_row(canvas, r, changed, out);
    }
    // Rows below the grid are cleared as well, though they were not drawn; resize() marks
    // everything changed, so they show once the terminal has grown.
    clear_changes(canvas, 0, canvas.rows);
  }

  // The canvas keeps the size fixed at the start; only the number of cells that can be shown
  // changes. Since the screen is blanked and shown_ reset, all pixels are marked so that the next
  // update draws them again.
  void resize(const TerminalSize& size, Canvas& canvas, std::string& out) override {
    reset_grid(size);
    blank(out);
    mark_all_changed(canvas);
  }

  void finish(std::string& out) override { out += "\x1b[0m"; }

 private:
  static int ceil_div(int a, int b) { return (a + b - 1) / b; }

  void reset_grid(const TerminalSize& size) {
    grid_ = size;
    shown_.assign(std::size_t(size.columns) * size.rows, CellLook{});
  }

  // The screen blank in colour 0, cursor and pen in a known state.
  void blank(std::string& out) {
    out += "\x1b[0;40m\x1b[2J";
    pen_ = CellLook{};
    // Row -1 matches no cell, so the next emit() positions the cursor explicitly.
    cursor_row_ = -1;
  }

  std::uint64_t changes_in_cell_row(const Canvas& canvas, int r) const {
    unsigned first = unsigned(r * raster_.cell_height);
    unsigned last = std::min(canvas.rows, first + unsigned(raster_.cell_height));
    std::uint64_t changed = 0;
    for (unsigned y = first; y < last; ++y) changed |= canvas.changes(y);
    return changed;
  }

  void update_row(const Canvas& canvas, int r, std::uint64_t changed, std::string& out) {
    int cell_columns = std::min(grid_.columns, ceil_div(int(canvas.columns), raster_.cell_width));
    for (int c = 0; c < cell_columns; ++c) {
      unsigned x0 = unsigned(c * raster_.cell_width);
      unsigned x1 = x0 + unsigned(raster_.cell_width) - 1;
      // A cell may straddle two chunks, so those of its first and last columns are both tested.
      // The last column is held inside the canvas, whose width need not be a multiple of the
      // cell's.
      std::uint64_t chunks = (std::uint64_t{1} << (x0 >> canvas.chunk_shift)) |
                             (std::uint64_t{1} << (std::min(x1, canvas.columns - 1) >> canvas.chunk_shift));
      if ((changed & chunks) == 0) continue;
      CellLook look = look_at(canvas, r, c);
      CellLook& shown = shown_[std::size_t(r) * grid_.columns + c];
      if (look == shown) continue;
      shown = look;
      emit(r, c, look, out);
    }
  }

  CellLook look_at(const Canvas& canvas, int r, int c) const {
    int block[8];
    int k = 0;
    for (int dy = 0; dy < raster_.cell_height; ++dy)
      for (int dx = 0; dx < raster_.cell_width; ++dx)
        block[k++] = canvas.at(unsigned(c * raster_.cell_width + dx),
                               unsigned(r * raster_.cell_height + dy));
    return raster_.look(block);
  }

  void emit(int r, int c, const CellLook& look, std::string& out) {
    if (r != cursor_row_ || c != cursor_column_) {
      out += "\x1b[" + std::to_string(r + 1) + ';' + std::to_string(c + 1) + 'H';
    }
    bool blank_glyph = look.glyph == U' ';
    // A space shows no foreground, so a differing foreground alone is not worth an escape
    // sequence; pen_ then keeps the colour the terminal really has.
    if (look.background != pen_.background || (!blank_glyph && look.foreground != pen_.foreground)) {
      out += "\x1b[";
      append_ansi_colour(out, look.foreground, false);
      out += ';';
      append_ansi_colour(out, look.background, true);
      out += 'm';
      pen_ = look;
    }
    if (charset_ == Charset::utf8)
      append_utf8(out, look.glyph);
    else
      out += look.glyph < 0x80 ? char(look.glyph) : '?';
    cursor_row_ = r;
    // Past the last column the cursor waits to wrap: place it anew.
    cursor_column_ = c + 1 < grid_.columns ? c + 1 : -1;
  }

  // Held by reference, so the raster must outlive the driver.
  const CellRaster& raster_;
  Charset charset_;
  TerminalSize surface_;  // the size at initgraph, which fixes the graphics screen
  TerminalSize grid_;     // the size now
  std::vector<CellLook> shown_;
  CellLook pen_;
  int cursor_row_ = -1, cursor_column_ = -1;
};

}  // namespace

std::unique_ptr<Driver> make_cell_driver(const CellRaster& raster, const TerminalSize& size,
                                         Charset charset) {
  return std::make_unique<CellDriver>(raster, size, charset);
}

}  // namespace bgi
