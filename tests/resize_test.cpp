// Resizes, and a terminal whose kernel knows no size: the picture is
// drawn again for the size the terminal has, clipped, never scrolled.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end_helpers.h"
#include "fixtures.h"
#include "process_status.h"
#include "pty_terminal.h"
#include "tty/sequences.h"

namespace {

using namespace std::chrono_literals;

// The cells of a braille picture of `rows` x `columns` cells that the
// orbit of `answers` sets, as the reference orbit program computes them.
std::set<std::pair<int, int>> reference_cells(const std::vector<std::string>& answers, int rows,
                                              int columns) {
  std::string command = REFERENCE_ORBIT;
  for (const std::string& a : answers) command += " " + a;
  command += " " + std::to_string(2 * columns) + "x" + std::to_string(4 * rows) + " 1000";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  // P4, a comment line, the size, then the rows, 8 pixels a byte.
  std::istringstream header(out);
  std::string magic, comment;
  int width = 0, height = 0;
  std::getline(header, magic);
  std::getline(header, comment);
  header >> width >> height;
  header.get();
  EXPECT_EQ(magic, "P4") << command;
  EXPECT_EQ(width, 2 * columns) << command;
  std::size_t pixels = std::size_t(header.tellg()), row_bytes = std::size_t(width + 7) / 8;
  std::set<std::pair<int, int>> cells;
  for (int m = 0; m < height; ++m)
    for (int l = 0; l < width; ++l)
      if (pixels + m * row_bytes + l / 8 < out.size() &&
          (static_cast<unsigned char>(out[pixels + m * row_bytes + l / 8]) & (0x80 >> (l % 8))))
        cells.insert({m / 4, l / 2});
  return cells;
}

std::set<std::pair<int, int>> dot_cells(const PtyTerminal& t) {
  std::set<std::pair<int, int>> cells;
  for (int row = 0; row < t.rows(); ++row)
    for (int column = 0; column < t.columns(); ++column)
      if (t.cell(row, column) != 0 && t.cell(row, column) != U' ') cells.insert({row, column});
  return cells;
}

// An orbit of six points, both sides of the middle of [0, 2]^2.
const std::vector<std::string> kSixCycle = {"1", "1", "0.5", "1.5", "0", "2", "0", "2"};

TEST(Resize, RedrawsClippedAndNeverScrolls) {
  std::set<std::pair<int, int>> whole = reference_cells(kSixCycle, 24, 80), clipped;
  for (const auto& cell : whole)
    if (cell.first < 12 && cell.second < 40) clipped.insert(cell);
  ASSERT_FALSE(clipped.empty()) << "a dot is left on the small screen";
  ASSERT_LT(clipped.size(), whole.size()) << "and one is cut off";
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kSixCycle);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && dot_cells(t) == whole; }))
      << t.screen();
  // Half the size: the dots in its upper left quarter stay where they were,
  // nothing else shows.
  std::size_t from = t.output().size();
  t.resize(12, 40);
  ASSERT_TRUE(t.wait_until([&] { return redrawn_since(t, from); }))
      << "no redraw: " << testing::PrintToString(t.output().substr(from));
  EXPECT_EQ(dot_cells(t), clipped) << t.screen();
  EXPECT_TRUE(t.alternate_screen());
  // Back to the full size: the whole picture where it was.
  t.resize(24, 80);
  ASSERT_TRUE(t.wait_until([&] { return dot_cells(t) == whole; })) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.screen(), "");
  expect_terminal_given_back(t);
}

// `stty rows 0 cols 0`: the kernel knows no size, but the terminal does,
// and says so. On 40 x 12 cells (80 x 48 braille pixels) the fixed point
// is the right dot of the top row of cell (6, 19); drawn for 80 x 24 it
// would be at (12, 39), which the terminal puts at (11, 39).
TEST(UnknownSize, ThePictureIsForTheSizeTheTerminalSays) {
  PtyTerminal t(12, 40);
  t.start({kBinary}, test_environment(), [](int fd) {
    winsize none{};
    ::ioctl(fd, TIOCSWINSZ, &none);
  });
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && count_dots(t) > 0; }))
      << t.screen();
  t.settle(300ms);
  EXPECT_EQ(t.cell(6, 19), kFixedPointDot) << t.screen();
  EXPECT_EQ(count_dots(t), 1) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  expect_terminal_given_back(t);
}

// A resize to 0 x 0: the window is asked again. The graphics screen stays
// 80 x 24 cells' worth, clipped to the 40 x 12 the terminal says: the dot
// at (12, 39) is outside, nothing shows.
TEST(UnknownSize, AResizeToZeroAsksTheTerminal) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  std::size_t before = t.output().size();
  t.resize(12, 40);
  t.set_kernel_size(0, 0);
  // Redrawn once the size is known: the screen blanked, the picture next.
  ASSERT_TRUE(t.wait_until(
      [&] { return t.output().find(bgi::kClearToBlack, before) != std::string::npos; }));
  t.settle(300ms);
  EXPECT_EQ(count_dots(t), 0) << t.screen();
  EXPECT_TRUE(t.alternate_screen());
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  expect_terminal_given_back(t);
}

// A terminal that has never answered is not asked its size after a
// resize to 0 x 0: it would not answer that either, and the redraw would
// wait a second for it. The picture is drawn for 80 x 24 at once.
TEST(UnknownSize, ATerminalThatNeverAnsweredIsNotAskedAfterAResize) {
  PtyTerminal t;
  t.answer_queries(false);
  t.start({kBinary}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  std::size_t before = t.output().size();
  t.resize(12, 40);
  t.set_kernel_size(0, 0);
  ASSERT_TRUE(t.wait_until(
      [&] { return t.output().find(bgi::kClearToBlack, before) != std::string::npos; }));
  std::size_t redrawn = t.output().find(bgi::kClearToBlack, before);
  EXPECT_EQ(t.output().substr(before, redrawn - before).find("\x1b[18t"), std::string::npos)
      << "asked its size";
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  expect_terminal_given_back(t);
}

}  // namespace
