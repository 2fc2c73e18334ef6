#include "drivers/cell_driver.h"

#include <algorithm>
#include <new>
#include <vector>

#include "drivers/band_scan.h"
#include "drivers/palette.h"
#include "tty/sequences.h"

namespace bgi {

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
    if (std::size_t{columns()} * rows() > kMaxCanvasPixels) throw std::bad_alloc();
    reset_grid(size);
  }

  unsigned columns() const override { return unsigned(surface_.columns * raster_.cell_width); }
  unsigned rows() const override { return unsigned(surface_.rows * raster_.cell_height); }

  void start(std::string& out) override { blank(out); }

  void update(const Pixels& pixels, ChangeMap& changes, std::string& out,
              Clock::time_point deadline) override {
    unsigned cw = unsigned(raster_.cell_width), ch = unsigned(raster_.cell_height);
    Rect visible{0, 0, unsigned(shown_columns_) * cw, unsigned(shown_rows_) * ch};
    reserve_a_full_picture(out);
    rows_.scan(changes, visible, deadline, [&](const Rect& changed) {
      int r = int(changed.y / ch);
      for (int c = int(changed.x / cw); c < int((changed.x + changed.width + cw - 1) / cw); ++c) {
        CellLook look = look_at(pixels, r, c);
        std::uint32_t packed = pack(look);
        std::uint32_t& shown =
            shown_[std::size_t(r) * std::size_t(shown_columns_) + std::size_t(c)];
        if (packed == shown) continue;
        shown = packed;
        emit(r, c, look, out);
      }
    });
  }

  void resize(const TerminalSize& size, ChangeMap& changes, std::string& out) override {
    reset_grid(size);
    blank(out);
    changes.mark_all();
  }

  void finish(std::string& out) override { out += kResetAttributes; }

 private:
  // Cells past the graphics screen never show a pixel: what is kept covers
  // only those that can, however large the terminal says it is.
  void reset_grid(const TerminalSize& size) {
    grid_ = size;
    shown_columns_ = std::min(size.columns, surface_.columns);
    shown_rows_ = std::min(size.rows, surface_.rows);
    shown_.assign(std::size_t(shown_columns_) * std::size_t(shown_rows_), pack(CellLook{}));
  }

  // Room for a glyph in every cell: a frame then grows by copying, which
  // needs the old bytes and the new at once, only when its cursor moves
  // and colours pass that. What is reserved and not written takes no
  // memory.
  void reserve_a_full_picture(std::string& out) const {
    std::size_t glyph_bytes = charset_ == Charset::utf8 ? 3 : 1;
    out.reserve(out.size() + glyph_bytes * std::size_t(shown_columns_) * std::size_t(shown_rows_));
  }

  // A look in 32 bits (a code point has 21), so that a large terminal's
  // record of what it shows stays small.
  static std::uint32_t pack(const CellLook& look) {
    return std::uint32_t(look.glyph) | std::uint32_t(look.foreground) << 21 |
           std::uint32_t(look.background) << 26;
  }

  // The screen blank in colour 0, cursor and pen in a known state.
  void blank(std::string& out) {
    out += kClearToBlack;
    pen_ = CellLook{};
    cursor_row_ = -1;
  }

  CellLook look_at(const Pixels& pixels, int r, int c) const {
    int block[kMostCellPixels];
    int k = 0;
    for (int dy = 0; dy < raster_.cell_height; ++dy)
      for (int dx = 0; dx < raster_.cell_width; ++dx)
        block[k++] = pixels.at(unsigned(c * raster_.cell_width + dx),
                               unsigned(r * raster_.cell_height + dy));
    return raster_.look(block);
  }

  void emit(int r, int c, const CellLook& look, std::string& out) {
    if (r != cursor_row_ || c != cursor_column_) out += cursor_to(unsigned(r), unsigned(c));
    bool blank_glyph = look.glyph == U' ';
    if (look.background != pen_.background ||
        (!blank_glyph && look.foreground != pen_.foreground)) {
      out += kCsi;  // SGR: the pen's colours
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

  const CellRaster& raster_;
  Charset charset_;
  TerminalSize surface_;  // the size at initgraph, which fixes the graphics screen
  TerminalSize grid_;     // the size now
  int shown_columns_ = 0, shown_rows_ = 0;  // the cells of both
  std::vector<std::uint32_t> shown_;        // their packed looks, row by row
  BandScan rows_{unsigned(raster_.cell_height), unsigned(raster_.cell_width)};
  CellLook pen_;
  int cursor_row_ = -1, cursor_column_ = -1;
};

}  // namespace

std::unique_ptr<Driver> make_cell_driver(const CellRaster& raster, const TerminalSize& size,
                                         Charset charset) {
  return std::make_unique<CellDriver>(raster, size, charset);
}

}  // namespace bgi
