// The band scan: which rectangle of a band is sent again, and how a scan
// cut short by its deadline goes on where it stopped.

#include "drivers/band_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "canvas/canvas_storage.h"

namespace bgi {
static void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
}  // namespace bgi

namespace {

using bgi::Rect;

struct Band {
  const char* name;
  unsigned width;                        // of a canvas 40 rows high
  std::vector<std::pair<int, int>> set;  // pixels set before the band is taken
  unsigned y0;                           // the band's first row; bands are 10 rows
  Rect limit;
  std::optional<Rect> expected;
};

// Names the case in test listings.
void PrintTo(const Band& c, std::ostream* os) {
  *os << c.name;
}

class BandTest : public testing::TestWithParam<Band> {};

// Columns come in chunks of two on a canvas 100 wide; the changed part is
// widened to multiples of 10 columns.
TEST_P(BandTest, TakesTheChangedColumnsAndClearsTheBand) {
  const Band& c = GetParam();
  bgi::CanvasStorage storage(c.width, 40);
  bgi::Canvas canvas = storage.view();
  for (auto [x, y] : c.set) canvas.set(x, y, 1);
  bgi::BandScan bands(10, 10);
  EXPECT_EQ(bands.take_band(canvas.changes(), c.y0, c.limit), c.expected);
  EXPECT_EQ(canvas.changes().rows(c.y0, c.y0 + 10), 0u) << "the band's changes stay";
}

const Rect kWhole{0, 0, 100, 40};

INSTANTIATE_TEST_SUITE_P(
    BandScan, BandTest,
    testing::Values(
        Band{"nothing_changed", 100, {}, 0, kWhole, std::nullopt},
        Band{"one_pixel", 100, {{23, 5}}, 0, kWhole, Rect{20, 0, 10, 10}},
        Band{"first_to_last_change", 100, {{23, 5}, {77, 8}}, 0, kWhole, Rect{20, 0, 60, 10}},
        Band{"other_bands_are_not_this_one", 100, {{23, 15}}, 0, kWhole, std::nullopt},
        Band{"cut_at_the_canvas_edge", 95, {{94, 31}}, 30, Rect{0, 0, 95, 40}, Rect{90, 30, 5, 10}},
        Band{"cut_to_the_limit",
             100,
             {{23, 21}, {77, 22}},
             20,
             Rect{0, 0, 50, 25},
             Rect{20, 20, 30, 5}},
        Band{"changed_only_outside_the_limit",
             100,
             {{77, 22}},
             20,
             Rect{0, 0, 50, 25},
             std::nullopt},
        Band{"band_below_the_limit", 100, {{23, 33}}, 30, Rect{0, 0, 50, 25}, std::nullopt}),
    [](const testing::TestParamInfo<Band>& test) { return std::string(test.param.name); });

// The rows each scan sent, band by band.
std::vector<unsigned> scanned(bgi::BandScan& bands, bgi::Canvas& canvas,
                              bgi::Clock::time_point deadline) {
  std::vector<unsigned> rows;
  bands.scan(canvas.changes(), Rect{0, 0, 20, 40}, deadline,
             [&](const Rect& r) { rows.push_back(r.y); });
  return rows;
}

TEST(BandScan, PastItsDeadlineSendsOneBandAndGoesOnFromThereNextTime) {
  bgi::CanvasStorage storage(20, 40);
  bgi::Canvas canvas = storage.view();
  bgi::BandScan bands(10, 1);
  for (int y : {3, 14, 35}) canvas.set(5, y, 1);
  auto past = bgi::Clock::time_point::min();
  EXPECT_EQ(scanned(bands, canvas, past), std::vector<unsigned>{0});
  EXPECT_NE(canvas.changes().rows(10, 40), 0u) << "the bands not reached keep their changes";
  EXPECT_EQ(scanned(bands, canvas, past), std::vector<unsigned>{10});
  EXPECT_EQ(scanned(bands, canvas, past), std::vector<unsigned>{30}) << "an empty band is passed";
  EXPECT_EQ(scanned(bands, canvas, past), std::vector<unsigned>{});
  // In time, all of them, from where the last scan stopped.
  for (int y : {3, 25}) canvas.set(6, y, 1);
  EXPECT_EQ(scanned(bands, canvas, bgi::Clock::time_point::max()), (std::vector<unsigned>{0, 20}));
}

}  // namespace
