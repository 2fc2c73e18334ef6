// The pacing rules, each on a made-up terminal and made-up time: the loop
// looks once a millisecond, the encoder takes a fixed time per frame, the
// terminal takes each frame at once and answers its fence after a fixed
// time (or never).

#include "session/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bgi::Clock;
using ms = std::chrono::milliseconds;

constexpr double kSurface = 100 * 100;

// Pictures, as pixels plotted by a time in ms.
std::size_t growing(int t) {  // by 10 pixels a ms: busy, yet under 1 % a frame
  return 100000 + 10 * std::size_t(t);
}
std::size_t still(int) {
  return 100000;
}
std::size_t empty(int) {
  return 0;
}
std::size_t one_pixel(int) {  // a fixed point: its pixel is set before the first look
  return 1;
}
std::size_t fast_for_ever(int t) {  // by 10 % of the start every ms
  return 1000 + 100 * std::size_t(t);
}
std::size_t fast_then_still(int t) {  // the last look before it stops sees exactly 1 %
  return std::min<std::size_t>(100 * std::size_t(t), 10000);
}
std::size_t by_1_5_percent_a_look(int t) {  // 1650 a look: from 1.6 % down to 1.5 % by 250 ms
  return 100000 + 50 * std::size_t(t);
}

// On a surface of a million pixels, where new pixels are rare below 1000
// a second: 35 and 31 in the first 33 ms, against 33.
constexpr double kLargeSurface = 1000 * 1000;
std::size_t just_busy(int t) {  // 1.05 pixels a ms
  return 500000 + std::size_t(t) * 105 / 100;
}
std::size_t just_quiet(int t) {  // 0.95 pixels a ms
  return 500000 + std::size_t(t) * 95 / 100;
}

struct Row {
  const char* rule;
  std::size_t (*plotted)(int t);
  bool fenced = false;
  std::optional<ms> answer_after = std::nullopt;  // from a fence to its answer; none: never
  ms round_trip = 0ms;
  unsigned cores = 2;
  ms cost = 1ms;  // of each frame
  int redraw_at = -1;
  int until = 0;
  std::vector<int> handovers;  // the ms at which the picture went to the encoder
  double surface = kSurface;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.rule;
}

// Runs the loop from 0 to row.until; the times the pacer handed the picture over.
std::vector<int> simulate(const Row& row) {
  bgi::FramePacer pacer({row.fenced, row.round_trip, bgi::frame_budget(row.cores), row.surface});
  const Clock::time_point zero = Clock::time_point{} + 12345h;
  auto at = [&](int t) { return zero + ms(t); };
  bool answered = true;
  std::optional<int> answer_at, frame_ready_at;
  std::vector<int> handovers;
  pacer.start(at(0));
  for (int t = 0; t <= row.until; ++t) {
    if (t == row.redraw_at) pacer.redraw(at(t));
    if (answer_at && t >= *answer_at) answered = true, answer_at.reset();
    bool output_idle = true;
    if (pacer.send_due({at(t), output_idle, answered}) && frame_ready_at && t >= *frame_ready_at) {
      frame_ready_at.reset();
      pacer.frame_taken(at(t), row.cost);
      output_idle = false;  // written by the next look
      if (pacer.fenced()) {
        pacer.fence_sent(at(t));
        answered = false;
        if (row.answer_after) answer_at = t + int(row.answer_after->count());
      }
    }
    if (pacer.frame_due({at(t), output_idle, answered}) && !frame_ready_at &&
        pacer.hand_over(at(t), row.plotted(t))) {
      handovers.push_back(t);
      frame_ready_at = t + int(row.cost.count());
    }
  }
  return handovers;
}

class Pacer : public testing::TestWithParam<Row> {};

TEST_P(Pacer, HandsThePictureOverWhenTheRuleSays) {
  EXPECT_EQ(simulate(GetParam()), GetParam().handovers);
}

// clang-format off
const Row kRules[] = {
    {.rule = "frames_at_the_busy_rate_while_the_picture_grows_and_no_fence_for_a_silent_terminal",
     .plotted = growing, .until = 140, .handovers = {33, 66, 99, 132}},
    {.rule = "quiet_intervals_double_up_to_the_longest",
     .plotted = still, .until = 2700, .handovers = {33, 66, 132, 264, 528, 1056, 1856, 2656}},
    {.rule = "the_first_picture_waits_while_it_grows_fast_but_not_for_ever",
     .plotted = fast_for_ever, .until = 340, .handovers = {264, 297, 330}},
    {.rule = "the_first_picture_goes_once_a_look_sees_it_grow_no_faster_than_the_threshold",
     .plotted = fast_then_still, .until = 200, .handovers = {132, 165}},
    // Seen at 0 as new, at 33 as no longer growing: it goes then, not
    // after the first picture's 250 ms.
    {.rule = "a_one_pixel_picture_goes_at_the_second_look",
     .plotted = one_pixel, .until = 300, .handovers = {33, 66, 132, 264}},
    {.rule = "the_first_picture_waits_while_it_grows_just_faster_than_the_threshold",
     .plotted = by_1_5_percent_a_look, .until = 340, .handovers = {264, 297, 330}},
    {.rule = "frames_stay_at_the_busy_rate_just_above_the_rate_of_rare_new_pixels",
     .plotted = just_busy, .until = 300, .handovers = {33, 66, 99, 132, 165, 198, 231, 264, 297},
     .surface = kLargeSurface},
    {.rule = "intervals_double_just_below_it",
     .plotted = just_quiet, .until = 2700, .handovers = {33, 66, 132, 264, 528, 1056, 1856, 2656},
     .surface = kLargeSurface},
    {.rule = "before_the_first_pixel_frames_stay_at_the_busy_rate",
     .plotted = empty, .until = 340, .handovers = {264, 297, 330}},
    // 33 + 10 = 43, + 4 * 10 = 83, ...
    {.rule = "a_frame_is_followed_by_a_multiple_of_its_cost_beside_the_loop",
     .plotted = growing, .cost = 10ms, .until = 140, .handovers = {33, 83, 133}},
    // 33 + 3 = 36, + 24 * 3 = 108, ...
    {.rule = "on_one_core_by_the_larger_multiple",
     .plotted = growing, .cores = 1, .cost = 3ms, .until = 190, .handovers = {33, 108, 183}},
    {.rule = "where_the_cores_are_not_known_as_on_one_core",
     .plotted = growing, .cores = 0, .cost = 3ms, .until = 190, .handovers = {33, 108, 183}},
    // Sent at 34 with its fence, answered at 134: the round trip, so no
    // time to draw is added.
    {.rule = "the_next_frame_waits_for_the_answer_to_the_fence",
     .plotted = growing, .fenced = true, .answer_after = 100ms, .round_trip = 100ms, .until = 240,
     .handovers = {33, 134, 235}},
    // Sent at 34, answered at 134: 100 ms more to draw.
    {.rule = "a_slow_reader_is_left_as_long_again_to_draw",
     .plotted = growing, .fenced = true, .answer_after = 100ms, .until = 440,
     .handovers = {33, 234, 435}},
    // Answered 100 ms after, 40 of them the link's: 60 more to draw.
    {.rule = "the_links_round_trip_is_no_reading_time",
     .plotted = growing, .fenced = true, .answer_after = 100ms, .round_trip = 40ms, .until = 360,
     .handovers = {33, 194, 355}},
    // Sent at 34 and 1036, never answered: each next frame once more than
    // a second has passed.
    {.rule = "an_unanswered_fence_is_given_up_after_a_while",
     .plotted = growing, .fenced = true, .until = 2100, .handovers = {33, 1035, 2037}},
    // Quiet as above until 264, the next due at 528; the redraw's frame
    // doubles the interval as any other.
    {.rule = "a_redraw_lets_the_next_frame_go_at_once",
     .plotted = still, .redraw_at = 300, .until = 900, .handovers = {33, 66, 132, 264, 300, 828}},
};
// clang-format on

// The expected times follow from the rules: a look every ms, the first
// picture held at 0 (nothing seen yet), a frame ready `cost` after its
// handover and taken at once.
INSTANTIATE_TEST_SUITE_P(Rules, Pacer, testing::ValuesIn(kRules),
                         [](const testing::TestParamInfo<Row>& test) {
                           return std::string(test.param.rule);
                         });

}  // namespace
