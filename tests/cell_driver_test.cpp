// Cell drivers: which glyphs show which pixels, and that only changes are sent.

#include "drivers/cell_driver.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "canvas/canvas_storage.h"

namespace {

struct Look {
  const char* name;
  const bgi::CellRaster& (*raster)();
  std::vector<int> block;
  bgi::CellLook look;
};

// Names the case in test listings.
void PrintTo(const Look& c, std::ostream* os) {
  *os << c.name;
}

class LookTest : public testing::TestWithParam<Look> {};

TEST_P(LookTest, ShowsTheBlock) {
  const Look& c = GetParam();
  EXPECT_EQ(c.raster().look(c.block.data()), c.look);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, LookTest,
    testing::Values(
        Look{"braille_blank", bgi::braille_raster, {0, 0, 0, 0, 0, 0, 0, 0}, {U' ', 0, 0}},
        Look{"braille_top_left", bgi::braille_raster, {1, 0, 0, 0, 0, 0, 0, 0}, {U'⠁', 1, 0}},
        Look{"braille_top_right", bgi::braille_raster, {0, 1, 0, 0, 0, 0, 0, 0}, {U'⠈', 1, 0}},
        Look{"braille_third_row", bgi::braille_raster, {0, 0, 0, 0, 4, 4, 0, 0}, {U'⠤', 4, 0}},
        Look{"braille_bottom_row", bgi::braille_raster, {0, 0, 0, 0, 0, 0, 2, 2}, {U'⣀', 2, 0}},
        Look{
            "braille_full_mostly_red", bgi::braille_raster, {4, 4, 4, 4, 4, 1, 1, 1}, {U'⣿', 4, 0}},
        Look{"half_blank", bgi::half_block_raster, {0, 0}, {U' ', 0, 0}},
        Look{"half_top", bgi::half_block_raster, {1, 0}, {U'▀', 1, 0}},
        Look{"half_bottom", bgi::half_block_raster, {0, 1}, {U'▄', 1, 0}},
        Look{"half_both_same", bgi::half_block_raster, {9, 9}, {U' ', 0, 9}},
        Look{"half_two_colours", bgi::half_block_raster, {1, 4}, {U'▀', 1, 4}},
        Look{"ascii_blank", bgi::ascii_cell_raster, {0, 0}, {U' ', 0, 0}},
        Look{"ascii_top", bgi::ascii_cell_raster, {1, 0}, {U'\'', 1, 0}},
        Look{"ascii_bottom", bgi::ascii_cell_raster, {0, 1}, {U'.', 1, 0}},
        Look{"ascii_both", bgi::ascii_cell_raster, {1, 1}, {U':', 1, 0}}),
    [](const testing::TestParamInfo<Look>& test) { return std::string(test.param.name); });

// A braille driver for a terminal of 3 x 2 cells: a 6 x 8 pixel canvas.
class BrailleUpdates : public testing::Test {
 protected:
  BrailleUpdates()
      : driver(bgi::make_cell_driver(bgi::braille_raster(), {3, 2, 0, 0}, bgi::Charset::utf8)),
        storage(driver->columns(), driver->rows()),
        canvas(storage.view()) {}

  std::string update() {
    std::string out;
    driver->update(canvas.pixels(), canvas.changes(), out);
    return out;
  }

  std::unique_ptr<bgi::Driver> driver;
  bgi::CanvasStorage storage;
  bgi::Canvas canvas;
};

TEST_F(BrailleUpdates, SendsOnlyWhatChanged) {
  EXPECT_EQ(driver->columns(), 6u);
  EXPECT_EQ(driver->rows(), 8u);
  std::string start;
  driver->start(start);
  EXPECT_EQ(start, "\x1b[0;40m\x1b[2J");

  EXPECT_EQ(update(), "");
  canvas.set(1, 0, 1);
  EXPECT_EQ(update(), "\x1b[1;1H\x1b[34;40m⠈");
  canvas.set(1, 0, 1);
  EXPECT_EQ(update(), "") << "setting a pixel again changes nothing";
  // Two dots in the next cell and one in the cell after: the cursor is
  // already there and the pen already blue.
  canvas.set(2, 0, 1);
  canvas.set(2, 1, 1);
  canvas.set(5, 3, 1);
  EXPECT_EQ(update(), "⠃⢀");
  canvas.set(0, 7, 12);
  EXPECT_EQ(update(), "\x1b[2;1H\x1b[91;40m⡀");
  canvas.set(0, 7, 0);
  EXPECT_EQ(update(), "\x1b[2;1H ");
  EXPECT_EQ(update(), "");
}

TEST_F(BrailleUpdates, PixelsOffTheCanvasAreIgnored) {
  for (auto [x, y] : {std::pair{-1, 0}, {6, 0}, {0, -1}, {0, 8}, {1 << 30, 1 << 30}})
    canvas.set(x, y, 1);
  EXPECT_EQ(update(), "");
}

struct Resize {
  const char* name;
  bgi::TerminalSize size;
  const char* redrawn;  // the bytes of the resize and the update after it
};

// Names the case in test listings.
void PrintTo(const Resize& c, std::ostream* os) {
  *os << c.name;
}

class BrailleResize : public BrailleUpdates, public testing::WithParamInterface<Resize> {};

// A dot in the top left of every cell; the canvas keeps its size whatever
// the terminal's. Each cell that fits shows its dot, and no other: a row or
// column one past the new grid would show in the terminal's last one, or
// wrap.
TEST_P(BrailleResize, RedrawsWhatFitsOnABlankScreen) {
  for (int y = 0; y < 8; y += 4)
    for (int x = 0; x < 6; x += 2) canvas.set(x, y, 1);
  update();
  std::string out;
  driver->resize(GetParam().size, canvas.changes(), out);
  out += update();
  EXPECT_EQ(out, GetParam().redrawn);
  EXPECT_EQ(driver->columns(), 6u);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, BrailleResize,
    testing::Values(
        Resize{"one_row_fewer", {3, 1, 0, 0}, "\x1b[0;40m\x1b[2J\x1b[1;1H\x1b[34;40m⠁⠁⠁"},
        Resize{
            "one_column_fewer", {2, 2, 0, 0}, "\x1b[0;40m\x1b[2J\x1b[1;1H\x1b[34;40m⠁⠁\x1b[2;1H⠁⠁"},
        Resize{"smaller", {1, 1, 0, 0}, "\x1b[0;40m\x1b[2J\x1b[1;1H\x1b[34;40m⠁"},
        Resize{"the_same", {3, 2, 0, 0}, "\x1b[0;40m\x1b[2J\x1b[1;1H\x1b[34;40m⠁⠁⠁\x1b[2;1H⠁⠁⠁"},
        // The kernel allows 65535 x 65535 cells; only the graphics screen's
        // can show a pixel, and nothing is kept for the others.
        Resize{"largest_terminal",
               {65535, 65535, 0, 0},
               "\x1b[0;40m\x1b[2J\x1b[1;1H\x1b[34;40m⠁⠁⠁\x1b[2;1H⠁⠁⠁"}),
    [](const testing::TestParamInfo<Resize>& test) { return std::string(test.param.name); });

TEST(Cells, ATerminalTooLargeForAnyCanvasIsRefused) {
  EXPECT_THROW(
      bgi::make_cell_driver(bgi::braille_raster(), {65535, 65535, 0, 0}, bgi::Charset::utf8),
      std::bad_alloc);
}

// Half blocks (the Linux console): a cell whose two pixels are set is a
// blank in their colour as background, which takes its own colours even
// though a blank's foreground does not show.
TEST(Cells, HalfBlocksShowACellWithBothPixelsSetAsItsBackground) {
  auto driver = bgi::make_cell_driver(bgi::half_block_raster(), {3, 1, 0, 0}, bgi::Charset::utf8);
  bgi::CanvasStorage storage(driver->columns(), driver->rows());
  bgi::Canvas canvas = storage.view();
  for (auto [x, y] : {std::pair{0, 0}, {0, 1}, {1, 0}, {2, 1}}) canvas.set(x, y, 1);
  std::string out;
  driver->update(canvas.pixels(), canvas.changes(), out);
  EXPECT_EQ(out, "\x1b[1;1H\x1b[30;44m \x1b[34;40m▀▄");
}

TEST(Cells, AsciiDriverWritesOnlyAscii) {
  auto driver = bgi::make_cell_driver(bgi::ascii_cell_raster(), {2, 1, 0, 0}, bgi::Charset::ascii);
  bgi::CanvasStorage storage(driver->columns(), driver->rows());
  bgi::Canvas canvas = storage.view();
  canvas.set(0, 0, 1);
  canvas.set(1, 0, 1);
  canvas.set(1, 1, 1);
  std::string out;
  driver->update(canvas.pixels(), canvas.changes(), out);
  EXPECT_EQ(out, "\x1b[1;1H\x1b[34;40m':");
}

}  // namespace
