// The map and the plotter, run against the recording surface.

#include "orbit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

#include "fixtures.h"
#include "recording_surface.h"

extern double a, b;

namespace {

using Pixel = std::pair<int, int>;
using Pixels = std::set<Pixel>;

TEST(Map, FollowsTheFormulaInItsOrder) {
  a = 1, b = 0.5;
  EXPECT_EQ(fktX(-3, 2), 3.0);
  EXPECT_EQ(fktY(-3, 2), -3.0);
  // (|x| - b*y) + a, not |x| + (a - b*y): the latter would give 0.
  a = 1e-17, b = 1;
  EXPECT_EQ(fktX(1, 1), 1e-17);
  a = 0, b = 0;
  double zero = fktX(-0.0, 0);
  EXPECT_EQ(zero, 0.0);
  EXPECT_FALSE(std::signbit(zero));
}

// The window of the plane to show.
struct Window {
  double xmin, xmax, ymin, ymax;
};

// The surface is 101 x 101: width = height = 100, so on this window a
// point's column is trunc(x) and its row 100 - trunc(y).
constexpr Window kSquare{0, 100, 0, 100};

// With b = 0 the first point after the start (x0, y0) is (|x0| + a, x0), so
// a single pass lands wherever a test wants.
struct OnePass {
  const char* name;
  double a, x0;
  Window window;
  std::optional<Pixel> drawn;
};

// Names the case in test listings.
void PrintTo(const OnePass& c, std::ostream* os) {
  *os << c.name;
}

// The pixels an orbit of the map with parameters a and b from (xs, ys)
// draws in `passes` passes.
Pixels run(double a_value, double b_value, double xs, double ys, const Window& w, int passes) {
  recording::Surface& s = recording::reset();
  s.key_at_poll = passes;
  a = a_value, b = b_value;
  orbit(xs, ys, w.xmin, w.xmax, w.ymin, w.ymax, 1);
  return recording::drawn();
}

class OnePassTest : public testing::TestWithParam<OnePass> {};

TEST_P(OnePassTest, DrawsExactlyWhereTheScreenHasThePoint) {
  const OnePass& c = GetParam();
  Pixels pixels = run(c.a, 0, c.x0, 0, c.window, 1);
  Pixels expected;
  if (c.drawn) expected.insert(*c.drawn);
  EXPECT_EQ(pixels, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Plotter, OnePassTest,
    testing::Values(
        OnePass{"inside", 0, 50, kSquare, Pixel{50, 50}},
        OnePass{"column_zero", -30, 30, kSquare, std::nullopt},
        OnePass{"last_column", 70, 30, kSquare, std::nullopt},
        OnePass{"first_drawn_column", -29, 30, kSquare, Pixel{1, 70}},
        OnePass{"last_drawn_column", 69, 30, kSquare, Pixel{99, 70}},
        OnePass{"fraction_left_of_xmin", -30.5, 30, kSquare, std::nullopt},
        OnePass{"row_zero", -50, 100, kSquare, std::nullopt},
        OnePass{"last_row", 50, 0, kSquare, std::nullopt},
        OnePass{"just_above_last_row", 49.5, 0.5, kSquare, std::nullopt},
        OnePass{"first_row_drawn", 49, 1, kSquare, Pixel{50, 99}},
        OnePass{"row_truncated_before_subtracting", 10.5, 39.5, kSquare, Pixel{50, 61}},
        OnePass{"top_row_drawn", -49.5, 99.5, kSquare, Pixel{50, 1}},
        OnePass{"far_right", 1e300, 0, {0, 100, -50, 50}, std::nullopt},
        OnePass{"far_right_of_narrow_window", 1, 0, {1e-10, 2e-10, -50, 50}, std::nullopt},
        OnePass{"far_left_of_narrow_window", 1, 0, {10, 10.0000000001, -50, 50}, std::nullopt},
        OnePass{"far_below_narrow_window", 50, -1, {0, 100, 1e-12, 2e-12}, std::nullopt},
        OnePass{"far_above_narrow_window", 50, 1, {0, 100, -2e-12, -1e-12}, std::nullopt},
        // An int cast would wrap 2^32 + 50 back to column 50.
        OnePass{"column_beyond_int_range", 4294967346.0, 0, {0, 100, -50, 50}, std::nullopt},
        OnePass{"column_at_int_max", 2147483647.0, 0, {0, 100, -50, 50}, std::nullopt}),
    [](const testing::TestParamInfo<OnePass>& test) { return std::string(test.param.name); });

// One pixel wide, the surface has width 0, which scales every point to
// column 0, or to -0 left of the window; column 0 is never drawn. Likewise
// one pixel high. Two pixels wide, width 1 leaves no column between.
TEST(Plotter, DrawsNothingOnASurfaceTooSmallForAPixelInside) {
  struct Narrow {
    int columns, rows;
    Window window;  // the chaotic orbit passes on both sides of xmin or ymin
  };
  for (Narrow c : {Narrow{1, 101, {5, 8, -3, 8}}, Narrow{101, 1, {-3, 8, 5, 8}},
                   Narrow{2, 101, {5, 8, -3, 8}}, Narrow{101, 2, {-3, 8, 5, 8}}}) {
    recording::Surface& s = recording::reset();
    s.columns = c.columns, s.rows = c.rows, s.key_at_poll = 1000;
    a = 1, b = 1;
    orbit(-0.1, 0, c.window.xmin, c.window.xmax, c.window.ymin, c.window.ymax, 1);
    EXPECT_TRUE(recording::drawn().empty()) << c.columns << " x " << c.rows;
  }
}

TEST(Plotter, NeverDrawsTheStartPoint) {
  // (30, 70) maps to (30, 30): the start would be pixel (30, 30).
  EXPECT_EQ(run(0, 0, 30, 70, kSquare, 1), (Pixels{{30, 70}}));
}

TEST(Plotter, AKeyWaitingBeforeTheFirstPassEndsThePlotAtOnce) {
  EXPECT_TRUE(run(0, 0, 30, 70, kSquare, 0).empty());
  EXPECT_EQ(recording::surface().events,
            (std::vector<std::string>{"initgraph", "closegraph", "getch"}));
}

TEST(Plotter, AKeyEndsThePlotAfterTheCurrentPass) {
  // a = 1, b = 1 from (-0.1, 0): a long orbit inside [-3, 8]^2.
  Pixels pixels = run(1, 1, -0.1, 0, {-3, 8, -3, 8}, 500);
  EXPECT_EQ(recording::surface().polls, 501);
  EXPECT_GT(pixels.size(), 50u);
  EXPECT_EQ(recording::surface().events,
            (std::vector<std::string>{"initgraph", "closegraph", "getch"}));
}

TEST(Plotter, ASumOfExactlyAMillionDoesNotEscape) {
  // 600^2 + 800^2 = 10^6; the next point (600, 600) is drawn.
  EXPECT_EQ(run(0, 0, 600, 800, {0, 1000, 0, 1000}, 3), (Pixels{{60, 40}}));
  EXPECT_EQ(recording::surface().events.back(), "getch");
}

struct Escape {
  const char* name;
  double a, b, xs, ys;
  int passes_drawn;  // passes before the escape
};

// Names the case in test listings.
void PrintTo(const Escape& c, std::ostream* os) {
  *os << c.name;
}

class EscapeTest : public testing::TestWithParam<Escape> {};

TEST_P(EscapeTest, LeavesGraphicsThenSaysUeberlauf) {
  const Escape& c = GetParam();
  run(c.a, c.b, c.xs, c.ys, {-2000, 2000, -2000, 2000}, 1000);
  EXPECT_EQ(recording::surface().polls, c.passes_drawn + 1);
  EXPECT_EQ(recording::surface().events,
            (std::vector<std::string>{"initgraph", "closegraph", "out:Überlauf!"}));
}

INSTANTIATE_TEST_SUITE_P(Plotter, EscapeTest,
                         testing::Values(Escape{"start_outside_the_disc", 0, 0, 800, 800, 0},
                                         Escape{"just_over_a_million", 0, 0, 600, 800.000001, 0},
                                         Escape{"first_point_outside", 1500, 0, 0, 0, 1},
                                         Escape{"infinite_start", 0, 0, kInf, 0, 0},
                                         Escape{"nan_start", 0, 0, kNaN, 0, 0},
                                         Escape{"nan_parameter", kNaN, 0, 0, 0, 1},
                                         // b * y overflows: the next x is infinite.
                                         Escape{"map_overflows", 0, -1e308, 0, 1000, 1}),
                         [](const testing::TestParamInfo<Escape>& test) {
                           return std::string(test.param.name);
                         });

TEST(Plotter, TheFirstPointOutsideTheDiscIsStillDrawn) {
  // (0, 0) maps to (1500, 0), which the next pass finds outside.
  EXPECT_EQ(run(1500, 0, 0, 0, {0, 2000, -1000, 1000}, 1000), (Pixels{{75, 50}}));
}

struct EmptyWindow {
  double xmin, xmax, ymin, ymax;
  const char* message;  // the bound the message names
};

// Names the case in test listings.
void PrintTo(const EmptyWindow& c, std::ostream* os) {
  *os << c.message;
}

class EmptyWindowTest : public testing::TestWithParam<EmptyWindow> {};

TEST_P(EmptyWindowTest, EndsWithStatusTwoBeforeGraphics) {
  const EmptyWindow& c = GetParam();
  recording::reset();
  EXPECT_EXIT(orbit(0, 0, c.xmin, c.xmax, c.ymin, c.ymax, 1), testing::ExitedWithCode(2),
              std::string("^kringelbold: Das Fenster ist leer: ") + c.message);
}

INSTANTIATE_TEST_SUITE_P(Plotter, EmptyWindowTest,
                         testing::Values(EmptyWindow{0, 0, 0, 1, "x-Obergrenze"},
                                         EmptyWindow{1, 0, 0, 1, "x-Obergrenze"},
                                         EmptyWindow{0, 1, 0, 0, "y-Obergrenze"},
                                         EmptyWindow{0, 1, 2, 1, "y-Obergrenze"},
                                         EmptyWindow{kNaN, 1, 0, 1, "x-Obergrenze"},
                                         EmptyWindow{0, 1, 0, kNaN, "y-Obergrenze"}));

TEST(Plotter, GraphicsThatCannotStartEndWithStatusOne) {
  EXPECT_EXIT(
      {
        recording::reset().start_error = -2;
        orbit(0, 0, 0, 1, 0, 1, 1);
      },
      testing::ExitedWithCode(1), "^kringelbold: Grafik kann nicht gestartet werden");
}

TEST(Dialogue, ReadsSixNumbersAndFailedReadsLeaveZero) {
  recording::Surface& s = recording::reset();
  // "x" stops every read from the fourth on: the window becomes [1, 0],
  // which is empty, so the plot ends with status 2, named as the answer.
  s.input = "1\n2\n\n1 x 5 6\n";
  EXPECT_EXIT(orbit2(1), testing::ExitedWithCode(2),
              "^kringelbold: »x« bei »x-Obergrenze«: keine Zahl; 0.5 statt 0,5.\n$");
}

}  // namespace
