// The sixel driver: at each update a few sixel images, each placed at its
// text cell, over cell-aligned rectangles that hold every change. Terminals
// pay for each image they keep (xterm most), so strips of neighbouring text
// rows are merged while that adds little blank area, and always down to a
// handful; but a few new pixels far apart are not sent as one image of
// the whole picture between them.

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "drivers/band_scan.h"
#include "drivers/pixel_drivers.h"
#include "drivers/sixel_encoder.h"
#include "tmux/passthrough.h"
#include "tty/sequences.h"

namespace bgi {

namespace {

// At most this many images a frame.
constexpr std::size_t kMostImages = 4;
// Blank pixels worth an image of their own: a terminal takes in a small
// image's blank area about as fast as it sets up another image.
constexpr unsigned long kImageWorth = 64 * 64;
// What encoding a pixel is taken to cost before an image has been timed:
// on the slow side, so that a first huge image is cut rather than block.
constexpr double kGuessedPixelCost = 10.0;  // nanoseconds
// The least cost a timed image may teach, so that a cut never assumes
// a whole screen fits in no time.
constexpr double kLeastPixelCost = 0.1;  // nanoseconds

Rect bounding(const Rect& a, const Rect& b) {
  unsigned x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  unsigned x1 = std::max(a.x + a.width, b.x + b.width);
  unsigned y1 = std::max(a.y + a.height, b.y + b.height);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

unsigned long area(const Rect& r) {
  return static_cast<unsigned long>(r.width) * r.height;
}

// Merges neighbours among `strips` (rectangles from top to bottom, none
// sharing a row) where that adds the least blank area: while it adds no
// more than an image is worth, or while there are more than kMostImages.
// The results still share no row.
std::vector<Rect> merged(std::vector<Rect> strips) {
  while (strips.size() > 1) {
    std::size_t best = 0;
    unsigned long least = ~0ul;
    for (std::size_t i = 0; i + 1 < strips.size(); ++i) {
      unsigned long blank =
          area(bounding(strips[i], strips[i + 1])) - area(strips[i]) - area(strips[i + 1]);
      if (blank < least) least = blank, best = i;
    }
    if (least > kImageWorth && strips.size() <= kMostImages) break;
    strips[best] = bounding(strips[best], strips[best + 1]);
    strips.erase(strips.begin() + std::ptrdiff_t(best) + 1);
  }
  return strips;
}

class SixelDriver final : public Driver {
 public:
  SixelDriver(const PixelGeometry& g, unsigned width, unsigned height, bool through_tmux)
      : geometry_(g),
        width_(width),
        height_(height),
        through_tmux_(through_tmux),
        grid_{g.columns, g.rows, 0, 0},
        strips_(unsigned(g.cell_height), unsigned(g.cell_width)) {}

  unsigned columns() const override { return width_; }
  unsigned rows() const override { return height_; }
  bool through_tmux() const override { return through_tmux_; }

  // A blank picture is what the erased screen shows already.
  void start(std::string& out) override { out += kClearToBlack; }

  // Images in turn, each cut at a text row where it would end past the
  // deadline by the cost measured so far; stops after the image that ends
  // past it, and marks what it did not send changed again.
  void update(const Pixels& pixels, ChangeMap& changes, std::string& out,
              Clock::time_point deadline) override {
    unsigned cw = unsigned(geometry_.cell_width), ch = unsigned(geometry_.cell_height);
    Rect visible{0, 0, unsigned(grid_.columns) * cw, unsigned(std::max(grid_.rows - 1, 0)) * ch};
    std::vector<Rect> strips;
    for (unsigned y0 = 0; y0 < changes.height(); y0 += ch)
      if (std::optional<Rect> strip = strips_.take_band(changes, y0, visible))
        strips.push_back(*strip);
    std::vector<Rect> images = merged(std::move(strips));
    for (std::size_t i = 0; i < images.size(); ++i) {
      Clock::time_point begin = Clock::now();
      Clock::duration left = deadline > begin ? deadline - begin : Clock::duration::zero();
      std::optional<Rect> rest = cut_to_fit(images[i], left);
      send(pixels, images[i], out);
      learn_cost(images[i], Clock::now() - begin);
      if (rest) images.insert(images.begin() + std::ptrdiff_t(i) + 1, *rest);
      if (Clock::now() >= deadline) {
        for (std::size_t j = i + 1; j < images.size(); ++j) mark_again(changes, images[j]);
        return;
      }
    }
  }

  void resize(const TerminalSize& size, ChangeMap& changes, std::string& out) override {
    grid_ = size;
    start(out);
    changes.mark_all();
  }

  void finish(std::string& out) override { out += kResetAttributes; }

 private:
  void send(const Pixels& pixels, const Rect& image, std::string& out) {
    unsigned cw = unsigned(geometry_.cell_width), ch = unsigned(geometry_.cell_height);
    out += cursor_to(image.y / ch, image.x / cw);
    if (!through_tmux_) {
      encode_sixel(pixels, image, out);
      return;
    }
    // tmux moves the outer terminal's cursor only when it draws: erasing
    // the image's first cell, which the image then draws whole, puts it
    // there without moving it on.
    out += kEraseCharacter;
    image_.clear();
    encode_sixel(pixels, image, image_);
    append_through_tmux(image_, out);
  }

  // Cuts `image` to the text rows that its cost per pixel lets it send in
  // `left` (one row at least) and returns the rows cut off, if any.
  std::optional<Rect> cut_to_fit(Rect& image, Clock::duration left) const {
    unsigned ch = unsigned(geometry_.cell_height);
    double affordable = std::chrono::duration<double, std::nano>(left).count() / nanos_per_pixel_;
    double rows = affordable / image.width / ch;
    if (rows >= double(image.height) / ch) return std::nullopt;
    unsigned kept = std::max(1u, unsigned(std::max(rows, 0.0))) * ch;
    if (kept >= image.height) return std::nullopt;
    Rect rest{image.x, image.y + kept, image.width, image.height - kept};
    image.height = kept;
    return rest;
  }

  void learn_cost(const Rect& image, Clock::duration cost) {
    if (area(image) < kImageWorth) return;  // too small to time
    nanos_per_pixel_ =
        std::max(kLeastPixelCost,
                 std::chrono::duration<double, std::nano>(cost).count() / double(area(image)));
  }

  static void mark_again(ChangeMap& changes, const Rect& image) {
    changes.mark(image.x, image.x + image.width, image.y, image.y + image.height);
  }

  PixelGeometry geometry_;
  unsigned width_, height_;
  bool through_tmux_;
  std::string image_;  // one image, before it is wrapped for tmux
  TerminalSize grid_;
  BandScan strips_;                             // one text row each
  double nanos_per_pixel_ = kGuessedPixelCost;  // what the last timed image cost
};

}  // namespace

std::unique_ptr<Driver> make_sixel_driver(const PixelGeometry& g, unsigned max_width,
                                          unsigned max_height, bool through_tmux) {
  unsigned width = unsigned(g.columns * g.cell_width);
  unsigned height = unsigned(std::max(g.rows - 1, 0) * g.cell_height);
  if (max_width > 0) width = std::min(width, max_width);
  if (max_height > 0) height = std::min(height, max_height);
  width = std::min(width, unsigned(kLargestSurface));
  height = std::min(height, unsigned(kLargestSurface));
  if (width < 2 || height < 2) return nullptr;
  return std::make_unique<SixelDriver>(g, width, height, through_tmux);
}

}  // namespace bgi
