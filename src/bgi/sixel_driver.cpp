// The sixel driver: at each update one sixel image, placed at its text
// cell, over the cell-aligned rectangle that holds every change. Terminals
// pay for each image they keep (xterm most), so one image of the changed
// range does better than a strip for each changed text row.

#include <algorithm>
#include <optional>

#include "bgi/band_scan.h"
#include "bgi/canvas_storage.h"
#include "bgi/graphics_codes.h"
#include "bgi/pixel_drivers.h"
#include "bgi/sequences.h"
#include "bgi/sixel.h"

namespace bgi {

namespace {

class SixelDriver final : public Driver {
 public:
  SixelDriver(const PixelGeometry& g, unsigned width, unsigned height)
      : geometry_(g),
        width_(width),
        height_(height),
        grid_{g.columns, g.rows, 0, 0},
        strips_(unsigned(g.cell_height), unsigned(g.cell_width)) {}

  int number() const override { return SIXEL; }
  unsigned columns() const override { return width_; }
  unsigned rows() const override { return height_; }

  // A blank canvas is what the erased screen shows already.
  void start(const Canvas&, std::string& out) override { out += kClearToBlack; }

  // All changes at once: a frame is one image, whatever the deadline.
  void update(Canvas& canvas, std::string& out, Clock::time_point) override {
    unsigned cw = unsigned(geometry_.cell_width), ch = unsigned(geometry_.cell_height);
    Rect visible{0, 0, unsigned(grid_.columns) * cw, unsigned(std::max(grid_.rows - 1, 0)) * ch};
    std::optional<Rect> all;
    for (unsigned y0 = 0; y0 < canvas.height(); y0 += ch) {
      std::optional<Rect> strip = strips_.take_band(canvas, y0, visible);
      if (strip) all = all ? bounding(*all, *strip) : *strip;
    }
    if (!all) return;
    out += cursor_to(all->y / ch, all->x / cw);
    encode_sixel(canvas, *all, out);
  }

  void resize(const TerminalSize& size, Canvas& canvas, std::string& out) override {
    grid_ = size;
    start(canvas, out);
    canvas.mark_all_changed();
  }

  void finish(std::string& out) override { out += kResetAttributes; }

 private:
  static Rect bounding(const Rect& a, const Rect& b) {
    unsigned x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    unsigned x1 = std::max(a.x + a.width, b.x + b.width);
    unsigned y1 = std::max(a.y + a.height, b.y + b.height);
    return Rect{x0, y0, x1 - x0, y1 - y0};
  }

  PixelGeometry geometry_;
  unsigned width_, height_;
  TerminalSize grid_;
  BandScan strips_;  // one text row each
};

}  // namespace

std::unique_ptr<Driver> make_sixel_driver(const PixelGeometry& g, unsigned max_width,
                                          unsigned max_height) {
  unsigned width = unsigned(g.columns * g.cell_width);
  unsigned height = unsigned(std::max(g.rows - 1, 0) * g.cell_height);
  if (max_width > 0) width = std::min(width, max_width);
  if (max_height > 0) height = std::min(height, max_height);
  width = std::min(width, unsigned(kLargestSurface));
  height = std::min(height, unsigned(kLargestSurface));
  if (width < 2 || height < 2) return nullptr;
  return std::make_unique<SixelDriver>(g, width, height);
}

}  // namespace bgi
