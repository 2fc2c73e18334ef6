// The kitty driver: the surface cut into tiles one text row high, each
// sent as an image of its own where the picture changed. A changed tile is
// placed over the old one under a second id, then the old one is deleted,
// so the tile never flashes; re-sending an id would first delete its
// placement. Frame edits are left alone: not every terminal that speaks
// the protocol carries them out, and kitty redraws a whole image for each.

#include <algorithm>
#include <vector>

#include "drivers/kitty_encoder.h"
#include "drivers/pixel_drivers.h"
#include "tty/sequences.h"

namespace bgi {

namespace {

// About this wide: small enough that a few new pixels cost little to send
// and to show, large enough to keep the number of images low.
constexpr unsigned kTileWidth = 240;

class KittyDriver final : public Driver {
 public:
  KittyDriver(const PixelGeometry& g, unsigned first_id)
      : cell_width_(unsigned(g.cell_width)),
        cell_height_(unsigned(g.cell_height)),
        width_(std::min(unsigned(g.columns * g.cell_width), unsigned(kLargestSurface))),
        height_(std::min(unsigned(g.rows * g.cell_height), unsigned(kLargestSurface))),
        tile_cells_(std::max(1u, kTileWidth / cell_width_)),
        across_((width_ + tile_cells_ * cell_width_ - 1) / (tile_cells_ * cell_width_)),
        down_((height_ + cell_height_ - 1) / cell_height_),
        first_id_(first_id),
        shown_(std::size_t{across_} * down_, 0),
        grid_{g.columns, g.rows, 0, 0} {}

  unsigned columns() const override { return width_; }
  unsigned rows() const override { return height_; }

  // A blank picture is what the erased screen shows already.
  void start(std::string& out) override { out += kClearToBlack; }

  void update(const Pixels& pixels, ChangeMap& changes, std::string& out,
              Clock::time_point deadline) override {
    for (unsigned k = 0; k < down_; ++k) {
      unsigned row = (next_row_ + k) % down_;
      if (update_row(pixels, changes, row, out) && Clock::now() >= deadline) {
        next_row_ = (row + 1) % down_;
        return;
      }
    }
  }

  // Tiles off the new grid are not sent; all of it is sent again once the
  // terminal has blanked its screen.
  void resize(const TerminalSize& size, ChangeMap& changes, std::string& out) override {
    delete_all(out);
    grid_ = size;
    start(out);
    changes.mark_all();
  }

  void finish(std::string& out) override {
    delete_all(out);
    out += kResetAttributes;
  }

 private:
  // Sends the changed tiles of one text row and forgets its changes;
  // false when it had none.
  bool update_row(const Pixels& pixels, ChangeMap& changes, unsigned row, std::string& out) {
    unsigned y0 = row * cell_height_, y1 = std::min(y0 + cell_height_, height_);
    std::uint64_t mask = changes.rows(y0, y1);
    if (mask == 0) return false;
    changes.clear(y0, y1);
    if (int(row) >= grid_.rows) return true;
    unsigned tile_width = tile_cells_ * cell_width_;
    for (unsigned t = 0; t < across_; ++t) {
      unsigned x0 = t * tile_width, x1 = std::min(x0 + tile_width, width_);
      if (int(x0 / cell_width_) >= grid_.columns || (mask & changes.chunks(x0, x1)) == 0) continue;
      send_tile(pixels, row * across_ + t, Rect{x0, y0, x1 - x0, y1 - y0}, out);
    }
    return true;
  }

  // A blank tile is what the blanked screen shows: only its old image goes.
  void send_tile(const Pixels& pixels, std::size_t tile, const Rect& area, std::string& out) {
    std::uint8_t old = shown_[tile];
    if (blank(pixels, area)) {
      if (old != 0) encode_kitty_delete(id(tile, old), out);
      shown_[tile] = 0;
      return;
    }
    std::uint8_t next = old == 1 ? 2 : 1;
    out += cursor_to(area.y / cell_height_, area.x / cell_width_);
    encode_kitty_tile(pixels, area, id(tile, next), out);
    if (old != 0) encode_kitty_delete(id(tile, old), out);
    shown_[tile] = next;
  }

  static bool blank(const Pixels& pixels, const Rect& area) {
    for (unsigned y = area.y; y < area.y + area.height; ++y) {
      for (unsigned x = area.x; x < area.x + area.width; x += 64) {
        unsigned n = std::min(64u, area.x + area.width - x);
        if (pixels.painted_run(x, y, n) != 0) return false;
      }
    }
    return true;
  }

  void delete_all(std::string& out) {
    for (std::size_t tile = 0; tile < shown_.size(); ++tile) {
      if (shown_[tile] != 0) encode_kitty_delete(id(tile, shown_[tile]), out);
      shown_[tile] = 0;
    }
  }

  unsigned id(std::size_t tile, std::uint8_t which) const {
    return first_id_ + unsigned(tile) * 2 + (which - 1u);
  }

  unsigned cell_width_, cell_height_;
  unsigned width_, height_;
  unsigned tile_cells_;     // cells across one tile
  unsigned across_, down_;  // tiles
  unsigned first_id_;
  std::vector<std::uint8_t> shown_;  // per tile: 0 none, else which of its two ids is shown
  TerminalSize grid_;
  unsigned next_row_ = 0;
};

}  // namespace

unsigned kitty_first_image_id(unsigned long process_id) {
  constexpr unsigned ranges = ((1u << 31) - 1) / kKittyImageIds;
  return 1 + unsigned(process_id % ranges) * kKittyImageIds;
}

std::unique_ptr<Driver> make_kitty_driver(const PixelGeometry& g, unsigned first_id) {
  if (g.columns * g.cell_width < 2 || g.rows * g.cell_height < 2) return nullptr;
  return std::make_unique<KittyDriver>(g, first_id);
}

}  // namespace bgi
