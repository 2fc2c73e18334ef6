// Sixel and kitty bytes, decoded by independent means, give the canvas back.

#include <gtest/gtest.h>
#include <sixel.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "canvas/canvas_storage.h"
#include "detection/driver_choice.h"
#include "drivers/kitty_encoder.h"
#include "drivers/palette.h"
#include "drivers/pixel_drivers.h"
#include "drivers/sixel_encoder.h"
#include "fixtures.h"

namespace {

// While set, the nothrow operator new, which zlib's allocations in the
// kitty encoder go through, finds no memory.
bool refuse_memory = false;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse_memory) return nullptr;
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

using bgi::Rect;

// Canvases to encode: blank, a few pixels, and every pixel in some colour.
enum class Picture { blank, sparse, saturated };

// `count` pixels at random places, in random colours.
void scribble(bgi::Canvas& c, std::mt19937& random, int count) {
  for (int i = 0; i < count; ++i)
    c.set(int(random() % c.width()), int(random() % c.height()), int(random() % 16));
}

void paint(bgi::Canvas& c, Picture picture, unsigned seed) {
  std::mt19937 random(seed);
  if (picture == Picture::sparse)
    for (int i = 0; i < 12; ++i) c.set(int(random() % c.width()), int(random() % c.height()), 1);
  if (picture == Picture::saturated)
    for (unsigned y = 0; y < c.height(); ++y)
      for (unsigned x = 0; x < c.width(); ++x) c.set(int(x), int(y), int(random() % 16));
}

// --- sixel, decoded by libsixel -------------------------------------------

// What libsixel's decoder gives a pixel no sixel set.
constexpr int kUnset = 255;

struct Decoded {
  int width = 0, height = 0;
  std::vector<int> pixels;  // colour register of each pixel
  std::vector<bgi::Rgb> palette;
};

Decoded decode_sixel(const std::string& bytes) {
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  Decoded d;
  int colours = 0;
  std::string copy = bytes;
  SIXELSTATUS status =
      sixel_decode_raw(reinterpret_cast<unsigned char*>(copy.data()), int(copy.size()), &pixels,
                       &d.width, &d.height, &palette, &colours, nullptr);
  EXPECT_TRUE(SIXEL_SUCCEEDED(status));
  for (int i = 0; i < d.width * d.height; ++i) d.pixels.push_back(pixels[i]);
  for (int i = 0; i < colours; ++i)
    d.palette.push_back({palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
  free(pixels);
  free(palette);
  return d;
}

class SixelPicture : public testing::TestWithParam<Picture> {};

TEST_P(SixelPicture, DecodesToTheSamePixelsAndColours) {
  bgi::CanvasStorage storage(53, 41);
  bgi::Canvas canvas = storage.view();
  paint(canvas, GetParam(), 7);
  Rect area{3, 5, 47, 29};  // not a multiple of the 6-row band
  std::string bytes;
  bgi::encode_sixel(canvas.pixels(), area, bytes);
  Decoded d = decode_sixel(bytes);
  ASSERT_EQ(d.width, int(area.width));
  ASSERT_EQ(d.height, int(area.height));
  for (unsigned y = 0; y < area.height; ++y) {
    for (unsigned x = 0; x < area.width; ++x) {
      int colour = canvas.at(area.x + x, area.y + y);
      int reg = d.pixels[y * area.width + x];
      if (colour == 0) {
        ASSERT_EQ(reg, kUnset) << "colour 0 is left to the terminal, at " << x << "," << y;
        continue;
      }
      ASSERT_EQ(reg, colour) << "at " << x << "," << y;
      bgi::Rgb want = bgi::palette_rgb(colour), got = d.palette[std::size_t(reg)];
      // Sixel colours are percentages: 170 comes back within a step.
      EXPECT_NEAR(got.r, want.r, 2);
      EXPECT_NEAR(got.g, want.g, 2);
      EXPECT_NEAR(got.b, want.b, 2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, SixelPicture,
                         testing::Values(Picture::blank, Picture::sparse, Picture::saturated));

// Each register is the palette colour in whole percent, rounded to the
// nearest: 170 is 67 %, which a terminal shows as 170 or 171, where 66 %
// would be 168. Colour 0 gets one only once a pixel went back to it.
TEST(SixelEncoder, ColourRegistersAreThePaletteToTheNearestPercent) {
  const char* registers[16] = {
      "#0;2;0;0;0",      "#1;2;0;0;67",      "#2;2;0;67;0",      "#3;2;0;67;67",
      "#4;2;67;0;0",     "#5;2;67;0;67",     "#6;2;67;33;0",     "#7;2;67;67;67",
      "#8;2;33;33;33",   "#9;2;33;33;100",   "#10;2;33;100;33",  "#11;2;33;100;100",
      "#12;2;100;33;33", "#13;2;100;33;100", "#14;2;100;100;33", "#15;2;100;100;100"};
  bgi::CanvasStorage storage(16, 6);
  bgi::Canvas canvas = storage.view();
  for (int c = 1; c < 16; ++c) canvas.set(c, 0, c);
  std::string bytes;
  bgi::encode_sixel(canvas.pixels(), Rect{0, 0, 16, 6}, bytes);
  EXPECT_EQ(bytes.find(registers[0]), std::string::npos);
  for (int c = 1; c < 16; ++c) EXPECT_EQ(count(bytes, registers[c]), 1u) << registers[c];
  canvas.set(1, 0, 0);
  bytes.clear();
  bgi::encode_sixel(canvas.pixels(), Rect{0, 0, 16, 6}, bytes);
  EXPECT_EQ(count(bytes, registers[0]), 1u) << "a pixel back to colour 0";
}

TEST(SixelEncoder, LongRunsStayShort) {
  bgi::CanvasStorage storage(1000, 6);
  bgi::Canvas canvas = storage.view();
  for (int x = 0; x < 1000; ++x) canvas.set(x, 2, 1);
  std::string bytes;
  bgi::encode_sixel(canvas.pixels(), Rect{0, 0, 1000, 6}, bytes);
  EXPECT_LT(bytes.size(), 80u) << bytes;
  EXPECT_EQ(decode_sixel(bytes).width, 1000);
}

// A terminal that places each sixel image at the cell the cursor was moved
// to: what the sixel driver's updates build up on a 10 x 20 cell grid.
class SixelScreen {
 public:
  explicit SixelScreen(unsigned width, unsigned height)
      : width_(width), pixels_(width * height, -1) {}

  // Each image is a cursor move "CSI row;column H" right before it; the
  // erased screen is all colour 0. Pixels an image leaves unset show what
  // was there.
  void apply(const std::string& bytes) {
    if (bytes.find("\x1b[0;40m\x1b[2J") != std::string::npos)
      std::fill(pixels_.begin(), pixels_.end(), 0);
    std::size_t h = 0;
    while ((h = bytes.find("H\x1bP", h)) != std::string::npos) {
      std::size_t csi = bytes.rfind("\x1b[", h);
      std::string move = bytes.substr(csi + 2, h - csi - 2);
      std::size_t semicolon = move.find(';');
      unsigned row = unsigned(std::stoi(move.substr(0, semicolon))) - 1;
      unsigned column = unsigned(std::stoi(move.substr(semicolon + 1))) - 1;
      std::size_t end = bytes.find("\x1b\\", h) + 2;
      Decoded d = decode_sixel(bytes.substr(h + 1, end - h - 1));
      for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
          int reg = d.pixels[std::size_t(y * d.width + x)];
          if (reg != kUnset)
            pixels_.at((row * 20 + unsigned(y)) * width_ + column * 10 + unsigned(x)) = reg;
        }
      }
      h = end;
    }
  }
  int at(unsigned x, unsigned y) const { return pixels_[y * width_ + x]; }

 private:
  unsigned width_;
  std::vector<int> pixels_;
};

// A sixel driver on a grid of `columns` x `rows` cells of 10 x 20 pixels,
// its canvas, a screen as large as the grid, and the bytes sent so far.
struct SixelRig {
  SixelRig(int columns, int rows)
      : driver(bgi::make_sixel_driver({columns, rows, 10, 20}, 0, 0)),
        storage(driver->columns(), driver->rows()),
        canvas(storage.view()),
        screen(unsigned(columns) * 10, unsigned(rows) * 20) {}
  std::unique_ptr<bgi::Driver> driver;
  bgi::CanvasStorage storage;
  bgi::Canvas canvas;
  SixelScreen screen;
  std::string out;
};

TEST(SixelDriver, IncrementalUpdatesBuildThePictureAndSendOnlyChanges) {
  // 8 x 5 cells of 10 x 20 pixels; the bottom row is left out.
  SixelRig rig(8, 5);
  auto& [driver, storage, canvas, screen, out] = rig;
  ASSERT_EQ(driver->columns(), 80u);
  ASSERT_EQ(driver->rows(), 80u);
  driver->start(out);
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);
  EXPECT_EQ(out, "\x1b[0;40m\x1b[2J") << "the erased screen is the blank canvas";
  for (unsigned y = 0; y < 80; ++y)
    for (unsigned x = 0; x < 80; ++x) ASSERT_EQ(screen.at(x, y), 0);

  std::mt19937 random(3);
  for (int frame = 0; frame < 20; ++frame) {
    scribble(canvas, random, 30);
    out.clear();
    driver->update(canvas.pixels(), canvas.changes(), out);
    screen.apply(out);
    for (unsigned y = 0; y < 80; ++y)
      for (unsigned x = 0; x < 80; ++x) ASSERT_EQ(screen.at(x, y), canvas.at(x, y)) << frame;
  }
  out.clear();
  driver->update(canvas.pixels(), canvas.changes(), out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";

  // Past its deadline an update sends one text row and stops; the next
  // ones go on from there until the picture is whole.
  for (int x = 0; x < 80; x += 9)
    for (int y = 0; y < 80; y += 7) canvas.set(x, y, canvas.at(unsigned(x), unsigned(y)) ^ 2);
  int updates = 0;
  for (; canvas.changes().any() && updates < 10; ++updates) {
    out.clear();
    driver->update(canvas.pixels(), canvas.changes(), out, bgi::Clock::time_point::min());
    screen.apply(out);
    EXPECT_EQ(count(out, "\x1bP"), 1u) << "one image an update";
    EXPECT_NE(out.find("\"1;1;80;20"), std::string::npos) << "of one text row";
  }
  EXPECT_EQ(updates, 4) << "the four text rows, one at a time";
  for (unsigned y = 0; y < 80; ++y)
    for (unsigned x = 0; x < 80; ++x) ASSERT_EQ(screen.at(x, y), canvas.at(x, y));

  // One pixel: one image of one cell.
  canvas.set(45, 30, canvas.at(45, 30) ^ 1);
  out.clear();
  driver->update(canvas.pixels(), canvas.changes(), out);
  EXPECT_EQ(out.substr(0, 8), "\x1b[2;5H\x1bP");
  EXPECT_EQ(out.find("\x1bP", 8), std::string::npos);
  EXPECT_NE(out.find("\"1;1;10;20"), std::string::npos);

  // Two pixels far apart: an image of one cell each, not the picture
  // between them.
  canvas.set(5, 5, canvas.at(5, 5) ^ 1);
  canvas.set(75, 65, canvas.at(75, 65) ^ 1);
  out.clear();
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);
  EXPECT_EQ(out.substr(0, 8), "\x1b[1;1H\x1bP");
  EXPECT_NE(out.find("\x1b[4;8H\x1bP"), std::string::npos);
  EXPECT_EQ(count(out, "\"1;1;10;20"), 2u);
  EXPECT_EQ(screen.at(5, 5), canvas.at(5, 5));
  EXPECT_EQ(screen.at(75, 65), canvas.at(75, 65));
}

// Before it has timed an image the driver takes a pixel to cost 10 ns: a
// deadline 20 us away leaves time for 2000 pixels, more than one text row
// of 80 x 20 and less than two, so the picture's first image is cut to one
// row (and to no more however late the update starts). Without a deadline
// it is the whole picture. Either way the picture comes whole.
TEST(SixelDriver, CutsAnImageToTheTextRowsItsDeadlineLeavesTimeFor) {
  for (bool deadline : {true, false}) {
    SCOPED_TRACE(deadline ? "20 us left" : "no deadline");
    SixelRig rig(8, 5);
    auto& [driver, storage, canvas, screen, out] = rig;
    driver->start(out);
    screen.apply(out);
    for (unsigned y = 0; y < 80; ++y)
      for (unsigned x = 0; x < 80; ++x) canvas.set(int(x), int(y), 1 + int(x + y) % 3);
    out.clear();
    driver->update(canvas.pixels(), canvas.changes(), out,
                   deadline ? bgi::Clock::now() + std::chrono::microseconds(20)
                            : bgi::Clock::time_point::max());
    std::size_t raster = out.find("\"1;1;");
    ASSERT_NE(raster, std::string::npos);
    EXPECT_EQ(out.substr(raster, 10), deadline ? "\"1;1;80;20" : "\"1;1;80;80");
    screen.apply(out);
    for (int more = 0; canvas.changes().any() && more < 4; ++more) {
      out.clear();
      driver->update(canvas.pixels(), canvas.changes(), out);
      screen.apply(out);
    }
    for (unsigned y = 0; y < 80; ++y)
      for (unsigned x = 0; x < 80; ++x) ASSERT_EQ(screen.at(x, y), canvas.at(x, y));
  }
}

// Strips of neighbouring rows merge where that adds little blank area, and
// always down to a few images a frame.
TEST(SixelDriver, MergesTheChangedStripsIntoAFewImages) {
  SixelRig rig(64, 41);
  auto& [driver, storage, canvas, screen, out] = rig;
  driver->start(out);
  screen.apply(out);

  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> pixels;
    std::size_t images;
  };
  std::vector<std::pair<int, int>> every_row;
  for (int y = 0; y < 800; y += 20) every_row.push_back({(y * 37) % 640, y});
  for (const Case& c :
       {Case{"a pixel in every text row: merged down to a few", every_row, 4},
        Case{"neighbouring full rows: one image", {{0, 40}, {639, 45}, {0, 60}, {639, 79}}, 1},
        Case{"two full rows far apart: two", {{0, 0}, {639, 0}, {0, 799}, {639, 799}}, 2},
        Case{"a few far apart: one each", {{3, 3}, {630, 25}, {4, 300}, {600, 799}}, 4}}) {
    for (auto [x, y] : c.pixels) canvas.set(x, y, 1);
    out.clear();
    driver->update(canvas.pixels(), canvas.changes(), out);
    screen.apply(out);
    EXPECT_EQ(count(out, "\x1bP"), c.images) << c.what;
    for (unsigned y = 0; y < 800; ++y)
      for (unsigned x = 0; x < 640; ++x) ASSERT_EQ(screen.at(x, y), canvas.at(x, y)) << c.what;
  }

  for (unsigned y = 0; y < 800; ++y)
    for (unsigned x = 0; x < 640; ++x) canvas.set(int(x), int(y), 2);
  out.clear();
  driver->update(canvas.pixels(), canvas.changes(), out);
  EXPECT_EQ(count(out, "\x1bP"), 1u) << "a picture changed all over is one image";
}

TEST(SixelDriver, LeavesColourZeroToTheTerminalUntilAPixelGoesBackToIt) {
  SixelRig rig(8, 5);
  auto& [driver, storage, canvas, screen, out] = rig;
  driver->start(out);
  std::mt19937 random(9);
  for (int frame = 0; frame < 5; ++frame) {
    for (int i = 0; i < 30; ++i) canvas.set(int(random() % 80), int(random() % 80), 1);
    driver->update(canvas.pixels(), canvas.changes(), out);
  }
  EXPECT_EQ(out.find("#0;"), std::string::npos) << "colour 0 is the terminal's own";
  screen.apply(out);
  for (unsigned y = 0; y < 80; ++y)
    for (unsigned x = 0; x < 80; ++x) ASSERT_EQ(screen.at(x, y), canvas.at(x, y));

  // A pixel back to colour 0 must be painted over.
  unsigned x = 0, y = 0;
  while (canvas.at(x, y) == 0) x = (x + 1) % 80, y += x == 0;
  canvas.set(int(x), int(y), 0);
  out.clear();
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);
  EXPECT_EQ(screen.at(x, y), 0);
}

// The terminal shrinks by two rows and three columns: what fits is drawn
// again, up to the last pixel above the new bottom text row, which stays
// empty (an image touching it would scroll the screen), and up to the new
// right edge. Back to its size, the whole picture is drawn again.
TEST(SixelDriver, AfterAResizeDrawsAllThatFitsAboveTheBottomRow) {
  SixelRig rig(8, 5);
  auto& [driver, storage, canvas, screen, out] = rig;
  for (auto [x, y] : {std::pair{0, 0}, {49, 39}, {50, 39}, {49, 40}, {79, 79}}) canvas.set(x, y, 1);
  driver->start(out);
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);

  out.clear();
  driver->resize({5, 3, 0, 0}, canvas.changes(), out);
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);
  for (unsigned y = 0; y < 100; ++y)
    for (unsigned x = 0; x < 80; ++x)
      ASSERT_EQ(screen.at(x, y), x < 50 && y < 40 ? canvas.at(x, y) : 0) << x << "," << y;

  out.clear();
  driver->resize({8, 5, 0, 0}, canvas.changes(), out);
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);
  for (unsigned y = 0; y < 80; ++y)
    for (unsigned x = 0; x < 80; ++x) ASSERT_EQ(screen.at(x, y), canvas.at(x, y)) << x << "," << y;
}

TEST(SixelDriver, KeepsWithinTheLargestImage) {
  auto driver = bgi::make_sixel_driver({80, 24, 10, 20}, 640, 400);
  EXPECT_EQ(driver->columns(), 640u);
  EXPECT_EQ(driver->rows(), 400u);
  EXPECT_EQ(bgi::make_sixel_driver({80, 1, 10, 20}, 0, 0), nullptr) << "one row leaves no room";
}

// --- kitty, decoded with zlib and a base64 reader ---------------------------

std::vector<unsigned char> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<unsigned char> bytes;
  unsigned bits = 0, count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | unsigned(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// A kitty terminal's screen: images placed at the cursor cell, deleted by
// id, drawn over the blank screen with their transparency.
class KittyScreen {
 public:
  KittyScreen(unsigned width, unsigned height, unsigned cell_width, unsigned cell_height)
      : width_(width), height_(height), cell_width_(cell_width), cell_height_(cell_height) {}

  void apply(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      if (bytes.compare(at, 3, "\x1b_G") == 0) {
        std::size_t end = bytes.find("\x1b\\", at);
        command(bytes.substr(at + 3, end - at - 3));
        at = end + 2;
      } else if (bytes.compare(at, 2, "\x1b[") == 0) {
        std::size_t end = at + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
        ASSERT_LT(end, bytes.size()) << "a sequence cut off";
        std::string move = bytes.substr(at + 2, end - at - 2);
        if (bytes[end] == 'H' && move.find(';') != std::string::npos) {
          row_ = unsigned(std::stoi(move.substr(0, move.find(';')))) - 1;
          column_ = unsigned(std::stoi(move.substr(move.find(';') + 1))) - 1;
        }
        at = end + 1;
      } else {
        ++at;
      }
    }
  }

  // The colour number each pixel shows: -1 where no image covers it (the
  // blanked screen's colour 0), -2 where one shows a colour not in the palette.
  int at(unsigned x, unsigned y) const {
    int shown = -1;
    for (const Image& image : images_) {
      if (x < image.x || y < image.y || x >= image.x + image.width || y >= image.y + image.height)
        continue;
      const unsigned char* p = &image.rgba[((y - image.y) * image.width + (x - image.x)) * 4];
      if (p[3] == 0) continue;
      shown = -2;
      for (int c = 0; c < 16; ++c) {
        bgi::Rgb rgb = bgi::palette_rgb(c);
        if (p[3] == 255 && p[0] == rgb.r && p[1] == rgb.g && p[2] == rgb.b) shown = c;
      }
    }
    return shown;
  }

  std::size_t images() const { return images_.size(); }
  int transmissions = 0;
  bool flashed = false;  // an image was deleted before another covered its place

 private:
  struct Image {
    unsigned id, x, y, width, height;
    std::vector<unsigned char> rgba;
  };

  void command(const std::string& text) {
    std::size_t semicolon = text.find(';');
    std::string control = text.substr(0, semicolon);
    std::map<std::string, std::string> keys;
    for (std::size_t i = 0; i < control.size();) {
      std::size_t comma = control.find(',', i);
      std::string item = control.substr(i, comma - i);
      keys[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
      i = comma == std::string::npos ? control.size() : comma + 1;
    }
    if (keys.count("a")) current_ = keys;
    if (current_["a"] == "d") return remove(unsigned(std::stoul(current_["i"])));
    payload_ += semicolon == std::string::npos ? "" : text.substr(semicolon + 1);
    if (keys["m"] == "0") transmit();
  }

  void transmit() {
    std::vector<unsigned char> packed = base64_decode(payload_);
    payload_.clear();
    ++transmissions;
    ASSERT_EQ(current_["a"], "T") << "base protocol only";
    EXPECT_EQ(current_["o"], "z");
    EXPECT_EQ(current_["f"], "32");
    EXPECT_EQ(current_["C"], "1") << "the cursor must not move";
    Image image{unsigned(std::stoul(current_["i"])),
                column_ * cell_width_,
                row_ * cell_height_,
                unsigned(std::stoul(current_["s"])),
                unsigned(std::stoul(current_["v"])),
                {}};
    ASSERT_LE(image.x + image.width, width_);
    ASSERT_LE(image.y + image.height, height_);
    image.rgba.resize(std::size_t{image.width} * image.height * 4);
    uLongf size = uLongf(image.rgba.size());
    ASSERT_EQ(uncompress(image.rgba.data(), &size, packed.data(), uLong(packed.size())), Z_OK);
    ASSERT_EQ(size, image.rgba.size());
    for (const Image& old : images_) ASSERT_NE(old.id, image.id) << "a re-sent id flashes";
    images_.push_back(std::move(image));
  }

  void remove(unsigned id) {
    auto gone = std::find_if(images_.begin(), images_.end(), [&](auto& i) { return i.id == id; });
    ASSERT_NE(gone, images_.end()) << "deletes only what it sent";
    bool covered = std::any_of(gone + 1, images_.end(), [&](const Image& i) {
      return i.x == gone->x && i.y == gone->y && i.width == gone->width && i.height == gone->height;
    });
    if (!covered && !finishing) flashed = true;
    images_.erase(gone);
  }

 public:
  bool finishing = false;  // deletes at the end need no successor

 private:
  unsigned width_, height_, cell_width_, cell_height_;
  unsigned row_ = 0, column_ = 0;
  std::vector<Image> images_;
  std::map<std::string, std::string> current_;
  std::string payload_;
};

void expect_same(const KittyScreen& screen, const bgi::Canvas& canvas) {
  for (unsigned y = 0; y < canvas.height(); ++y) {
    for (unsigned x = 0; x < canvas.width(); ++x) {
      int want = canvas.at(x, y);
      ASSERT_EQ(screen.at(x, y), want == 0 ? -1 : want) << "at " << x << "," << y;
    }
  }
}

TEST(KittyTile, DecodesExactlyWithColourZeroTransparent) {
  bgi::CanvasStorage storage(301, 157);  // more than one chunk when saturated
  for (Picture picture : {Picture::blank, Picture::sparse, Picture::saturated}) {
    bgi::Canvas canvas = storage.view();
    paint(canvas, picture, 11);
    std::string bytes;
    bgi::encode_kitty_tile(canvas.pixels(), Rect{0, 0, 301, 157}, 77, bytes);
    EXPECT_NE(bytes.find("i=77"), std::string::npos);
    KittyScreen screen(301, 157, 1, 1);
    screen.apply(bytes);
    expect_same(screen, canvas);
  }
}

// zlib without memory for its stream: no tile at all rather than a wrong
// one, and the next tile, with memory, is whole. On a thread of its own,
// whose stream is not set up yet.
TEST(KittyTile, WithoutMemoryForZlibSendsNothing) {
  bgi::CanvasStorage storage(64, 32);
  bgi::Canvas canvas = storage.view();
  paint(canvas, Picture::sparse, 3);
  std::string bytes = "before", after;
  bool refused = false;
  std::thread([&] {
    refuse_memory = true;
    try {
      bgi::encode_kitty_tile(canvas.pixels(), Rect{0, 0, 64, 32}, 9, bytes);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    refuse_memory = false;
    bgi::encode_kitty_tile(canvas.pixels(), Rect{0, 0, 64, 32}, 9, after);
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(bytes, "before");
  KittyScreen screen(64, 32, 1, 1);
  screen.apply(after);
  expect_same(screen, canvas);
}

TEST(KittyDriver, ReplacesChangedTilesWithoutFlashAndDeletesAllAtTheEnd) {
  auto driver = bgi::make_kitty_driver({40, 12, 10, 19}, 5);
  ASSERT_EQ(driver->columns(), 400u);
  ASSERT_EQ(driver->rows(), 228u);
  bgi::CanvasStorage storage(driver->columns(), driver->rows());
  bgi::Canvas canvas = storage.view();
  KittyScreen screen(400, 228, 10, 19);
  std::string out;
  driver->start(out);
  driver->update(canvas.pixels(), canvas.changes(), out);
  EXPECT_EQ(out, "\x1b[0;40m\x1b[2J") << "the erased screen is the blank canvas";

  std::mt19937 random(5);
  for (int frame = 0; frame < 10; ++frame) {
    scribble(canvas, random, 40);
    out.clear();
    driver->update(canvas.pixels(), canvas.changes(), out);
    screen.apply(out);
    expect_same(screen, canvas);
  }
  EXPECT_FALSE(screen.flashed);
  out.clear();
  driver->update(canvas.pixels(), canvas.changes(), out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";

  // One pixel: one tile, sent under its other id, the old one deleted.
  int before = screen.transmissions;
  canvas.set(200, 100, canvas.at(200, 100) == 1 ? 2 : 1);
  out.clear();
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);
  expect_same(screen, canvas);
  EXPECT_EQ(screen.transmissions, before + 1);
  EXPECT_LT(out.size(), 600u);
  EXPECT_FALSE(screen.flashed);

  out.clear();
  driver->finish(out);
  screen.finishing = true;
  screen.apply(out);
  EXPECT_EQ(screen.images(), 0u) << "every image deleted";
  EXPECT_NE(out.find("a=d,d=I"), std::string::npos) << "deleted with its data";
}

TEST(KittyDriver, AfterAResizeSendsOnlyTilesOnTheNewGrid) {
  auto driver = bgi::make_kitty_driver({40, 12, 10, 19}, 5);
  bgi::CanvasStorage storage(driver->columns(), driver->rows());
  bgi::Canvas canvas = storage.view();
  for (int x = 1; x < 400; x += 3) canvas.set(x, 200, 1);  // in text row 10
  KittyScreen screen(400, 228, 10, 19);
  std::string out;
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);
  out.clear();
  driver->resize({20, 6, 0, 0}, canvas.changes(), out);
  screen.finishing = true;
  screen.apply(out);
  EXPECT_EQ(screen.images(), 0u) << "the old tiles go with the old screen";
  screen.finishing = false;
  out.clear();
  canvas.set(5, 5, 1);
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);
  EXPECT_EQ(screen.images(), 1u) << "only the painted tile on the small grid";
  EXPECT_EQ(screen.at(5, 5), 1);
}

// Tiles are 24 cells wide. On a grid of 24 x 6 cells, the last text row's
// tiles and a tile that reaches past the right edge are sent; a tile on
// the row past the grid, which the terminal would put on its last row, and
// one that starts past the right edge are not. Back to its size, the whole
// picture is sent again.
TEST(KittyDriver, AfterAResizeSendsTheTilesUpToTheNewGridsEdges) {
  auto driver = bgi::make_kitty_driver({40, 12, 10, 19}, 5);
  bgi::CanvasStorage storage(driver->columns(), driver->rows());
  bgi::Canvas canvas = storage.view();
  for (auto [x, y] : {std::pair{239, 113}, {240, 0}, {0, 114}, {399, 227}}) canvas.set(x, y, 1);
  KittyScreen screen(400, 228, 10, 19);
  std::string out;
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);

  out.clear();
  driver->resize({24, 6, 0, 0}, canvas.changes(), out);
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.finishing = true;  // the old tiles go with the old screen
  screen.apply(out);
  EXPECT_EQ(screen.at(239, 113), 1);
  EXPECT_EQ(screen.at(240, 0), -1) << "a tile that starts past the right edge";
  EXPECT_EQ(screen.at(0, 114), -1) << "a tile on the row past the grid";
  EXPECT_EQ(screen.images(), 1u);

  out.clear();
  driver->resize({40, 12, 0, 0}, canvas.changes(), out);
  driver->update(canvas.pixels(), canvas.changes(), out);
  screen.apply(out);
  expect_same(screen, canvas);
}

}  // namespace

namespace {

// The largest id a driver sends: that of its last tile's second image.
unsigned largest_id(bgi::Driver& driver, bgi::Canvas& canvas) {
  unsigned x = driver.columns() - 1, y = driver.rows() - 1;
  std::string out;
  canvas.set(int(x), int(y), 0);
  canvas.set(int(x) - 1, int(y), 0);
  driver.update(canvas.pixels(), canvas.changes(), out);
  canvas.set(int(x), int(y), 1);
  driver.update(canvas.pixels(), canvas.changes(), out);
  canvas.set(int(x) - 1, int(y), 1);
  driver.update(canvas.pixels(), canvas.changes(), out);
  unsigned largest = 0;
  for (std::size_t at = out.find(",i="); at != std::string::npos; at = out.find(",i=", at + 1))
    largest = std::max(largest, unsigned(std::stoul(out.substr(at + 3))));
  return largest;
}

// Every cell size the driver choice accepts, on a grid that fills the
// largest surface, fits the ids of the process whose range comes last,
// below 2^31. Taller cells than these only make fewer rows of tiles.
TEST(KittyDriver, EveryAcceptedGeometryFitsTheLastProcessRange) {
  unsigned first = 0;
  for (unsigned long pid = 0; pid < 10000; ++pid)
    first = std::max(first, bgi::kitty_first_image_id(pid));
  ASSERT_LE(std::uint64_t{first} + bgi::kKittyImageIds, std::uint64_t{1} << 31);
  bgi::CanvasStorage storage(bgi::kLargestSurface, bgi::kLargestSurface);
  bgi::Canvas canvas = storage.view();
  unsigned most = 0;
  bgi::PixelGeometry worst;
  for (int cell_height = 1; cell_height <= 16; ++cell_height) {
    for (int cell_width = 1; cell_width <= 600; ++cell_width) {
      int columns = (bgi::kLargestSurface + cell_width - 1) / cell_width;
      int rows = (bgi::kLargestSurface + cell_height - 1) / cell_height;
      bgi::TerminalSize size{columns, rows, columns * cell_width, rows * cell_height};
      std::optional<bgi::PixelGeometry> g = bgi::pixel_geometry(size, bgi::Capabilities{});
      if (!g || g->cell_width != cell_width || g->cell_height != cell_height) continue;
      auto driver = bgi::make_kitty_driver(*g, first);
      ASSERT_EQ(driver->columns(), canvas.width());
      ASSERT_EQ(driver->rows(), canvas.height());
      unsigned used = largest_id(*driver, canvas) - first + 1;
      if (used > most) most = used, worst = *g;
    }
  }
  EXPECT_LE(most, bgi::kKittyImageIds)
      << "cells of " << worst.cell_width << " x " << worst.cell_height << " pixels";
  EXPECT_GT(most, 1u << 18) << "the worst case is among those tried";
}

}  // namespace
