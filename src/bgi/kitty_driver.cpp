// The kitty driver: one image the size of the text area, sent whole once
// and then edited where the canvas changed.

#include "bgi/graphics.h"
#include "bgi/kitty.h"
#include "bgi/pixel_drivers.h"

namespace bgi {

namespace {

// Rows per edited band: small enough to send little, large enough to keep
// the number of commands per frame low.
constexpr unsigned kBandHeight = 32;

class KittyDriver final : public Driver {
 public:
  KittyDriver(const PixelGeometry& g, unsigned id)
      : width_(unsigned(g.columns * g.cell_width)),
        height_(unsigned(g.rows * g.cell_height)),
        id_(id) {}

  int number() const override { return KITTY; }
  unsigned columns() const override { return width_; }
  unsigned rows() const override { return height_; }

  // The image goes out whole once, while graphics mode starts; after that
  // only edits.
  void start(const Canvas& canvas, std::string& out) override {
    out += "\x1b[0;40m\x1b[2J\x1b[1;1H";
    encode_kitty_image(canvas, id_, out);
  }

  void update(Canvas& canvas, std::string& out, Clock::time_point deadline) override {
    bands_.scan(canvas, Rect{0, 0, width_, height_}, deadline,
                [&](const Rect& tile) { encode_kitty_edit(canvas, tile, id_, out); });
  }

  // The image is sent again whole: after a resize or a suspend the
  // terminal may have dropped it.
  void resize(const TerminalSize&, Canvas& canvas, std::string& out) override {
    start(canvas, out);
    clear_changes(canvas, 0, canvas.rows);
  }

  void finish(std::string& out) override {
    encode_kitty_delete(id_, out);
    out += "\x1b[0m";
  }

 private:
  unsigned width_, height_;
  unsigned id_;
  BandScan bands_{kBandHeight, 1};
};

}  // namespace

std::unique_ptr<Driver> make_kitty_driver(const PixelGeometry& g, unsigned image_id) {
  if (g.columns * g.cell_width < 2 || g.rows * g.cell_height < 2) return nullptr;
  return std::make_unique<KittyDriver>(g, image_id);
}

}  // namespace bgi
