// The canvas: what plot() files comes out exactly as if every pixel had
// been set at once, in every mix of colours, passes and canvas sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bgi/passes.h"
#include "canvas/canvas_storage.h"

namespace {

// The plain picture the canvas must show.
struct Reference {
  unsigned columns, rows;
  std::vector<int> colour;
  Reference(unsigned c, unsigned r) : columns(c), rows(r), colour(std::size_t{c} * r, 0) {}
  void set(int x, int y, int value) {
    if (x >= 0 && y >= 0 && unsigned(x) < columns && unsigned(y) < rows)
      colour[std::size_t(y) * columns + unsigned(x)] = value & 15;
  }
};

// Every pixel as the canvas shows it, and every changed pixel lies in a
// chunk marked changed.
void expect_shows(bgi::Canvas& canvas, const Reference& expected, const Reference& before) {
  canvas.settle();
  int wrong = 0, unmarked = 0;
  for (unsigned y = 0; y < expected.rows; ++y)
    for (unsigned x = 0; x < expected.columns; ++x) {
      std::size_t i = std::size_t{y} * expected.columns + x;
      wrong += canvas.at(x, y) != expected.colour[i];
      bool marked = (canvas.changes().row(y) & canvas.changes().chunks(x, x + 1)) != 0;
      unmarked += expected.colour[i] != before.colour[i] && !marked;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(unmarked, 0);
}

struct Mix {
  const char* name;
  unsigned columns, rows;
  int colours;     // requests use colours 1..colours, and 0 where erase
  bool erase;      // some requests are colour 0
  bool countdown;  // passes count down as in the plotting loop, else all 7
  int requests;
};

void PrintTo(const Mix& m, std::ostream* os) {
  *os << m.name;
}

class CanvasMix : public testing::TestWithParam<Mix> {};

TEST_P(CanvasMix, ShowsWhatWasPlottedAndSet) {
  const Mix& m = GetParam();
  bgi::CanvasStorage storage(m.columns, m.rows);
  bgi::Canvas canvas = storage.view();
  Reference expected(m.columns, m.rows), before = expected;
  std::mt19937 random(7);
  // Points a little beyond every edge, as an orbit's would be.
  std::uniform_int_distribution<int> x_of(-2, int(m.columns) + 1), y_of(-2, int(m.rows) + 1);
  int pass = bgi::kPassesPerPoll;
  for (int k = 0; k < m.requests; ++k) {
    int x = x_of(random), y = y_of(random);
    int colour = 1 + int(random() % unsigned(m.colours));
    if (m.erase && random() % 5 == 0) colour = 0;
    if (random() % 9 == 0)
      canvas.set(x, y, colour);
    else
      canvas.plot(x, y, colour, m.countdown ? pass : 7);
    expected.set(x, y, colour);
    if (--pass == 0) {
      pass = bgi::kPassesPerPoll;
      canvas.settle();
    }
  }
  expect_shows(canvas, expected, before);
}

INSTANTIATE_TEST_SUITE_P(
    Canvas, CanvasMix,
    testing::Values(Mix{"one_colour", 61, 37, 1, false, true, 20000},
                    Mix{"one_colour_same_pass", 61, 37, 1, false, false, 20000},
                    Mix{"one_colour_erased", 61, 37, 1, true, true, 20000},
                    Mix{"two_colours", 61, 37, 2, false, true, 20000},
                    Mix{"sixteen_colours_erased", 61, 37, 16, true, false, 20000},
                    Mix{"one_column", 1, 300, 1, true, true, 3000},
                    Mix{"one_row", 300, 1, 2, false, true, 3000},
                    // Larger than the cache, with enough painted that plot
                    // fetches its bits ahead.
                    Mix{"larger_than_the_cache", 3000, 2000, 1, false, true, 1500000}),
    [](const testing::TestParamInfo<Mix>& test) { return std::string(test.param.name); });

TEST(Canvas, PlotShowsAfterSettleAndMarksOnlyRealChanges) {
  bgi::CanvasStorage storage(200, 100);
  bgi::Canvas canvas = storage.view();
  canvas.set(3, 4, 1);  // the sole colour is now 1, which plot files
  canvas.plot(150, 60, 1, 100);
  EXPECT_EQ(canvas.at(150, 60), 0);
  canvas.settle();
  EXPECT_EQ(canvas.at(150, 60), 1);
  EXPECT_NE(canvas.changes().row(60), 0u);

  canvas.changes().clear(0, canvas.height());
  for (int pass = 4096; pass > 0; --pass)
    canvas.plot(pass % 2 == 0 ? 3 : 150, pass % 2 == 0 ? 4 : 60, 1, pass);
  canvas.settle();
  for (unsigned y = 0; y < canvas.height(); ++y)
    EXPECT_EQ(canvas.changes().row(y), 0u) << "row " << y;
}

// The pacer judges the picture's growth by this count: a pixel set before
// plot() files any (the first of a fixed point's orbit) counts too.
TEST(Canvas, CountsEveryPixelChangedByPlotOrSet) {
  bgi::CanvasStorage storage(50, 50);
  bgi::Canvas canvas = storage.view();
  canvas.plot(7, 8, 1, 100);  // no colour yet: set at once
  EXPECT_EQ(canvas.plotted(), 1u);
  for (int pass = 99; pass > 50; --pass) canvas.plot(7, 8, 1, pass);
  canvas.settle();
  EXPECT_EQ(canvas.plotted(), 1u) << "the same pixel again is no change";
  canvas.plot(9, 9, 1, 40);
  canvas.set(10, 10, 2);
  canvas.settle();
  EXPECT_EQ(canvas.plotted(), 3u);
}

TEST(Canvas, KeepsTheFirstColourWhenASecondAppears) {
  bgi::CanvasStorage storage(64, 64);
  bgi::Canvas canvas = storage.view();
  for (int i = 0; i < 64; ++i) canvas.plot(i, i, 3, 1000 - i);
  canvas.plot(5, 6, 9, 10);  // a second colour: everything filed is carried out first
  canvas.settle();
  for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(canvas.at(i, i), 3) << i;
  EXPECT_EQ(canvas.at(5, 6), 9);
  canvas.plot(5, 6, 3, 9);
  canvas.settle();
  EXPECT_EQ(canvas.at(5, 6), 3);
}

TEST(Canvas, HandsOverItsPictureAndItsChanges) {
  bgi::CanvasStorage a(70, 30), b(70, 30);
  bgi::Canvas from = a.view(), to = b.view();
  for (int i = 0; i < 30; ++i) from.plot(2 * i, i, 4, 100 - i);
  EXPECT_TRUE(from.hand_over_picture(to));
  EXPECT_FALSE(from.hand_over_picture(to));
  to.set(69, 29, 4);  // a change `to` still has to show
  from.set(1, 1, 6);  // a second colour
  from.set(69, 29, 4);
  std::vector<std::uint64_t> expected_changes;
  for (unsigned y = 0; y < 30; ++y)
    expected_changes.push_back(from.changes().row(y) | to.changes().row(y));
  from.hand_over_picture(to);
  for (unsigned y = 0; y < 30; ++y) {
    for (unsigned x = 0; x < 70; ++x) EXPECT_EQ(to.at(x, y), from.at(x, y)) << x << ',' << y;
    EXPECT_EQ(to.changes().row(y), expected_changes[y]) << y;
    EXPECT_EQ(from.changes().row(y), 0u) << y;
  }
  EXPECT_EQ(to.at(1, 1), 6);
  EXPECT_EQ(to.at(4, 2), 4);
}

TEST(Canvas, RefusesACanvasOfFourBillionPixels) {
  EXPECT_THROW(bgi::CanvasStorage(65536, 65536), std::bad_alloc);
}

}  // namespace

namespace {

// Runs of 64 pixels read from the bit plane agree with the pixels, at any
// offset, across words, at row ends and at the canvas's last pixel.
TEST(Canvas, PaintedRunsAgreeWithThePixels) {
  for (unsigned columns : {1u, 63u, 64u, 65u, 130u, 301u}) {
    bgi::CanvasStorage storage(columns, 7);
    bgi::Canvas canvas = storage.view();
    std::mt19937 random(columns);
    for (int i = 0; i < int(columns) * 3; ++i)
      canvas.set(int(random() % columns), int(random() % 7), 1);
    canvas.set(int(columns) - 1, 6, 1);
    for (unsigned y = 0; y < 7; ++y) {
      for (unsigned x = 0; x < columns; ++x) {
        std::uint64_t run = canvas.pixels().painted_run(x, y);
        for (unsigned i = 0; i < 64; ++i)
          ASSERT_EQ(run >> i & 1, x + i < columns && canvas.at(x + i, y) != 0)
              << columns << " columns, at " << x + i << "," << y;
        EXPECT_EQ(canvas.pixels().painted_run(x, y, 5), run & 31) << "only the pixels asked for";
      }
    }
  }
}

}  // namespace

namespace {

// A pixel marked changed lies in the columns its row's chunks stand for,
// which reach at most one chunk beyond it, at every row width: up to 64
// columns a chunk each, wider rows in chunks of a power of two.
TEST(ChangeMap, MarksEachPixelInTheChunkThatCoversIt) {
  for (unsigned columns : {1u, 63u, 64u, 65u, 128u, 129u, 1000u, 8192u}) {
    std::vector<bgi::ChunkMask> masks(3, bgi::ChunkMask{0});
    bgi::ChangeMap changes(masks.data(), columns, 3);
    unsigned widest = 0;
    for (unsigned x = 0; x < columns; x += 1 + x / 50) {
      changes.mark(columns + x);  // row 1
      std::uint64_t mask = changes.row(1);
      ASSERT_EQ(std::popcount(mask), 1) << columns << " columns, x " << x;
      EXPECT_EQ(mask, changes.chunks(x, x + 1)) << columns << " columns, x " << x;
      auto [first, end] = changes.columns_of(mask);
      EXPECT_TRUE(first <= x && x < end) << columns << " columns, x " << x;
      widest = std::max(widest, end - first);
      EXPECT_EQ(changes.rows(0, 3), mask);
      EXPECT_EQ(changes.row(0) | changes.row(2), 0u) << "only its own row";
      changes.clear(1, 2);
    }
    EXPECT_LE(widest, std::max(1u, (columns + 63) / 64 * 2)) << columns << " columns";
    EXPECT_EQ(changes.columns_of(changes.chunks(0, columns)).first, 0u);
    EXPECT_GE(changes.columns_of(changes.chunks(0, columns)).second, columns);
  }
}

TEST(ChangeMap, MovesItsChangesOnAndForgetsThem) {
  std::vector<bgi::ChunkMask> a(4, bgi::ChunkMask{0}), b(4, bgi::ChunkMask{0});
  bgi::ChangeMap from(a.data(), 64, 4), to(b.data(), 64, 4);
  EXPECT_FALSE(from.move_to(to));
  EXPECT_FALSE(to.any());
  from.mark(64 + 5);       // row 1
  to.mark(64 + 9);         // row 1, already owed
  from.mark(3 * 64 + 63);  // row 3
  EXPECT_TRUE(from.move_to(to));
  EXPECT_FALSE(from.any());
  EXPECT_EQ(to.row(0), 0u);
  EXPECT_EQ(to.row(1), (std::uint64_t{1} << 5) | (std::uint64_t{1} << 9));
  EXPECT_EQ(to.row(3), std::uint64_t{1} << 63);
  to.mark_all();
  EXPECT_EQ(to.rows(0, 4), ~std::uint64_t{0});
}

struct PassOrder {
  const char* name;
  int (*pass)(int k);  // the pass number of the k-th plot
};

void PrintTo(const PassOrder& p, std::ostream* os) {
  *os << p.name;
}

class PlotRingOrder : public testing::TestWithParam<PassOrder> {};

// Every pixel filed comes out exactly once, from a later plot or from the
// drain, whatever the passes; with passes counting down, the pixel fetched
// ahead is the one that comes out kLead plots later.
TEST_P(PlotRingOrder, GivesBackEveryPixelOnceAndFetchesTheOneDueNext) {
  constexpr std::uint32_t kEmpty = 1u << 30;
  std::vector<bgi::Filed> slots(bgi::PlotRing::kSlots);
  bgi::PlotRing ring(slots.data(), kEmpty, false, 0);
  std::vector<int> seen(1000, 0);
  std::vector<std::uint32_t> fetched, given_back;
  auto take = [&](std::uint32_t pixel) {
    if (pixel == kEmpty) return;
    ASSERT_LT(pixel, seen.size());
    ++seen[pixel];
  };
  for (int k = 0; k < 1000; ++k) {
    int pass = GetParam().pass(k);
    fetched.push_back(ring.due_soon(pass));
    std::uint32_t due = ring.file(pass, std::uint32_t(k));
    given_back.push_back(due);
    take(due);
  }
  ring.drain(take);
  for (std::size_t pixel = 0; pixel < seen.size(); ++pixel)
    ASSERT_EQ(seen[pixel], 1) << "pixel " << pixel;
  ring.drain([&](std::uint32_t pixel) { EXPECT_EQ(pixel, kEmpty) << "the ring is empty"; });
  if (std::string(GetParam().name) == "counting_down") {
    for (std::size_t k = 0; k + bgi::PlotRing::kLead < fetched.size(); ++k)
      ASSERT_EQ(fetched[k], given_back[k + bgi::PlotRing::kLead]) << "plot " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, PlotRingOrder,
    testing::Values(PassOrder{"counting_down", [](int k) { return 4096 - k; }},
                    PassOrder{"always_the_same", [](int) { return 7; }},
                    PassOrder{"scattered", [](int k) { return (k * 7919) % 4096 + 1; }}),
    [](const testing::TestParamInfo<PassOrder>& test) { return std::string(test.param.name); });

}  // namespace
