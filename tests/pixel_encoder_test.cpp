// Sixel and kitty bytes, decoded by independent means, give the canvas back.

#include <gtest/gtest.h>
#include <sixel.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "bgi/canvas_storage.h"
#include "bgi/kitty.h"
#include "bgi/palette.h"
#include "bgi/pixel_drivers.h"
#include "bgi/sixel.h"

namespace {

using bgi::Rect;

// Canvases to encode: blank, a few pixels, and every pixel in some colour.
enum class Picture { blank, sparse, saturated };

// `count` pixels at random places, in random colours.
void scribble(bgi::Canvas& c, std::mt19937& random, int count) {
  for (int i = 0; i < count; ++i)
    c.set(int(random() % c.columns), int(random() % c.rows), int(random() % 16));
}

void paint(bgi::Canvas& c, Picture picture, unsigned seed) {
  std::mt19937 random(seed);
  if (picture == Picture::sparse)
    for (int i = 0; i < 12; ++i) c.set(int(random() % c.columns), int(random() % c.rows), 1);
  if (picture == Picture::saturated)
    for (unsigned y = 0; y < c.rows; ++y)
      for (unsigned x = 0; x < c.columns; ++x) c.set(int(x), int(y), int(random() % 16));
}

// --- sixel, decoded by libsixel -------------------------------------------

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
  bgi::encode_sixel(canvas, area, bytes);
  Decoded d = decode_sixel(bytes);
  ASSERT_EQ(d.width, int(area.width));
  ASSERT_EQ(d.height, int(area.height));
  for (unsigned y = 0; y < area.height; ++y) {
    for (unsigned x = 0; x < area.width; ++x) {
      int colour = canvas.at(area.x + x, area.y + y);
      int reg = d.pixels[y * area.width + x];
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

TEST(SixelEncoder, LongRunsStayShort) {
  bgi::CanvasStorage storage(1000, 6);
  bgi::Canvas canvas = storage.view();
  std::string bytes;
  bgi::encode_sixel(canvas, Rect{0, 0, 1000, 6}, bytes);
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
  // screen erased with a black background is all colour 0.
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
      for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
          pixels_.at((row * 20 + unsigned(y)) * width_ + column * 10 + unsigned(x)) =
              d.pixels[std::size_t(y * d.width + x)];
      h = end;
    }
  }
  int at(unsigned x, unsigned y) const { return pixels_[y * width_ + x]; }

 private:
  unsigned width_;
  std::vector<int> pixels_;
};

TEST(SixelDriver, IncrementalUpdatesBuildThePictureAndSendOnlyChanges) {
  // 8 x 5 cells of 10 x 20 pixels; the bottom row is left out.
  auto driver = bgi::make_sixel_driver({8, 5, 10, 20}, 0, 0);
  ASSERT_EQ(driver->columns(), 80u);
  ASSERT_EQ(driver->rows(), 80u);
  bgi::CanvasStorage storage(driver->columns(), driver->rows());
  bgi::Canvas canvas = storage.view();
  SixelScreen screen(80, 100);
  std::string out;
  driver->start(canvas, out);
  driver->update(canvas, out);
  screen.apply(out);
  EXPECT_EQ(out, "\x1b[0;40m\x1b[2J") << "the erased screen is the blank canvas";
  for (unsigned y = 0; y < 80; ++y)
    for (unsigned x = 0; x < 80; ++x) ASSERT_EQ(screen.at(x, y), 0);

  std::mt19937 random(3);
  for (int frame = 0; frame < 20; ++frame) {
    scribble(canvas, random, 30);
    out.clear();
    driver->update(canvas, out);
    screen.apply(out);
    for (unsigned y = 0; y < 80; ++y)
      for (unsigned x = 0; x < 80; ++x) ASSERT_EQ(screen.at(x, y), canvas.at(x, y)) << frame;
  }
  out.clear();
  driver->update(canvas, out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";

  // Past its deadline an update stops after one strip; the next goes on.
  for (int x = 0; x < 80; x += 9)
    for (int y = 0; y < 80; y += 7) canvas.set(x, y, canvas.at(unsigned(x), unsigned(y)) ^ 2);
  int updates = 0;
  do {
    out.clear();
    driver->update(canvas, out, bgi::Driver::Clock::time_point::min());
    screen.apply(out);
    ++updates;
  } while (!out.empty());
  EXPECT_EQ(updates, 5) << "four strips, one per update, then nothing";
  for (unsigned y = 0; y < 80; ++y)
    for (unsigned x = 0; x < 80; ++x) ASSERT_EQ(screen.at(x, y), canvas.at(x, y));

  // One pixel: one strip of one cell.
  canvas.set(45, 30, canvas.at(45, 30) ^ 1);
  out.clear();
  driver->update(canvas, out);
  EXPECT_EQ(out.substr(0, 8), "\x1b[2;5H\x1bP");
  EXPECT_EQ(out.find("\x1bP", 8), std::string::npos);
  EXPECT_NE(out.find("\"1;1;10;20"), std::string::npos);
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

// A kitty terminal's view of one image: commands applied as the protocol says.
class KittyImage {
 public:
  void apply(const std::string& bytes) {
    std::size_t at = 0;
    while ((at = bytes.find("\x1b_G", at)) != std::string::npos) {
      std::size_t end = bytes.find("\x1b\\", at);
      std::string command = bytes.substr(at + 3, end - at - 3);
      at = end + 2;
      std::size_t semicolon = command.find(';');
      std::string control = command.substr(0, semicolon);
      std::map<std::string, std::string> keys;
      for (std::size_t i = 0; i < control.size();) {
        std::size_t comma = control.find(',', i);
        std::string item = control.substr(i, comma - i);
        keys[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
        i = comma == std::string::npos ? control.size() : comma + 1;
      }
      if (keys.count("a")) current_ = keys;
      if (current_["a"] == "d") {
        deleted = true;
        continue;
      }
      payload_ += semicolon == std::string::npos ? "" : command.substr(semicolon + 1);
      if (keys["m"] == "0") finish();
    }
  }

  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool deleted = false;
  int commands = 0;

 private:
  void finish() {
    std::vector<unsigned char> packed = base64_decode(payload_);
    payload_.clear();
    ++commands;
    EXPECT_EQ(current_["o"], "z");
    EXPECT_EQ(current_["f"], "24");
    unsigned w = unsigned(std::stoul(current_["s"])), h = unsigned(std::stoul(current_["v"]));
    std::vector<unsigned char> data(std::size_t{w} * h * 3);
    uLongf size = uLongf(data.size());
    ASSERT_EQ(uncompress(data.data(), &size, packed.data(), uLong(packed.size())), Z_OK);
    ASSERT_EQ(size, data.size());
    if (current_["a"] == "T") {
      width = w, height = h, rgb = data;
      return;
    }
    ASSERT_EQ(current_["a"], "f");
    EXPECT_EQ(current_["X"], "1");
    unsigned x0 = unsigned(std::stoul(current_["x"])), y0 = unsigned(std::stoul(current_["y"]));
    ASSERT_LE(x0 + w, width);
    ASSERT_LE(y0 + h, height);
    for (unsigned y = 0; y < h; ++y)
      std::copy_n(&data[(y * w) * 3], w * 3, &rgb[((y0 + y) * width + x0) * 3]);
  }

  std::map<std::string, std::string> current_;
  std::string payload_;
};

void expect_same(const KittyImage& image, const bgi::Canvas& canvas) {
  ASSERT_EQ(image.width, canvas.columns);
  ASSERT_EQ(image.height, canvas.rows);
  for (unsigned y = 0; y < canvas.rows; ++y) {
    for (unsigned x = 0; x < canvas.columns; ++x) {
      bgi::Rgb c = bgi::palette_rgb(canvas.at(x, y));
      const unsigned char* p = &image.rgb[(y * canvas.columns + x) * 3];
      ASSERT_EQ(p[0], c.r);
      ASSERT_EQ(p[1], c.g);
      ASSERT_EQ(p[2], c.b) << "at " << x << "," << y;
    }
  }
}

class KittyPicture : public testing::TestWithParam<Picture> {};

TEST_P(KittyPicture, TheWholeImageDecodesExactly) {
  bgi::CanvasStorage storage(301, 157);  // more than one chunk when saturated
  bgi::Canvas canvas = storage.view();
  paint(canvas, GetParam(), 11);
  std::string bytes;
  bgi::encode_kitty_image(canvas, 77, bytes);
  EXPECT_NE(bytes.find("i=77"), std::string::npos);
  EXPECT_NE(bytes.find("C=1"), std::string::npos) << "the cursor must not move";
  KittyImage image;
  image.apply(bytes);
  expect_same(image, canvas);
  bgi::Rgb blue = bgi::palette_rgb(1);
  EXPECT_EQ(blue.b, 170);
}

INSTANTIATE_TEST_SUITE_P(Encoders, KittyPicture,
                         testing::Values(Picture::blank, Picture::sparse, Picture::saturated));

TEST(KittyDriver, EditsInPlaceAndDeletesAtTheEnd) {
  auto driver = bgi::make_kitty_driver({40, 12, 10, 19}, 5);
  ASSERT_EQ(driver->columns(), 400u);
  ASSERT_EQ(driver->rows(), 228u);
  bgi::CanvasStorage storage(driver->columns(), driver->rows());
  bgi::Canvas canvas = storage.view();
  KittyImage image;
  std::string out;
  driver->start(canvas, out);
  driver->update(canvas, out);
  image.apply(out);
  expect_same(image, canvas);

  std::mt19937 random(5);
  for (int frame = 0; frame < 10; ++frame) {
    scribble(canvas, random, 40);
    out.clear();
    driver->update(canvas, out);
    EXPECT_EQ(out.find("a=T"), std::string::npos) << "edits, not a new image";
    image.apply(out);
    expect_same(image, canvas);
  }
  out.clear();
  driver->update(canvas, out);
  EXPECT_EQ(out, "");

  // A small change sends far less than the image.
  canvas.set(200, 100, canvas.at(200, 100) ^ 1);
  out.clear();
  driver->update(canvas, out);
  EXPECT_LT(out.size(), 400u);
  image.apply(out);
  expect_same(image, canvas);

  out.clear();
  driver->finish(out);
  image.apply(out);
  EXPECT_TRUE(image.deleted);
  EXPECT_NE(out.find("a=d,d=I"), std::string::npos) << "deleted with its data";
}

TEST(Base64, MatchesTheStandardAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, want] : cases) {
    std::string out;
    bgi::append_base64(out, reinterpret_cast<const unsigned char*>(in.data()), in.size());
    EXPECT_EQ(out, want);
  }
}

}  // namespace
