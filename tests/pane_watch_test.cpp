// Whether the tmux pane still shows the picture, on made-up time: the
// session asks whenever the watch says so, looking every 10 ms; the outer
// terminal answers each query after a fixed delay, but tmux drops those
// sent while the pane is hidden.

#include "bgi/pane_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using bgi::Clock;
using ms = std::chrono::milliseconds;

Clock::time_point at(int milliseconds) {
  return Clock::time_point(ms(milliseconds));
}

struct Hidden {
  int from, to;  // ms
};

struct Case {
  const char* name;
  int answer_delay;  // ms
  std::vector<Hidden> hidden;
  int redraws;  // how often the picture is to be drawn anew
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

struct Watched {
  std::vector<int> redraws;  // when
  int queries = 0;
};

Watched watched(const Case& c, int until) {
  bgi::PaneWatch watch(7);  // answers seen before the plot
  unsigned long seen = 7;
  std::vector<int> answers;  // when each answer comes
  Watched r;
  for (int now = 0; now <= until; now += 10) {
    for (int a : answers)
      if (a > now - 10 && a <= now) ++seen;
    if (watch.came_back(seen, at(now))) r.redraws.push_back(now);
    if (!watch.ask_due(at(now))) continue;
    watch.query_sent(at(now));
    ++r.queries;
    bool shown = true;
    for (const Hidden& h : c.hidden) shown = shown && !(now >= h.from && now < h.to);
    if (shown) answers.push_back(now + c.answer_delay);
  }
  return r;
}

class PaneWatchTest : public testing::TestWithParam<Case> {};

TEST_P(PaneWatchTest, RedrawsOnceEachTimeThePaneIsShownAgain) {
  const Case& c = GetParam();
  Watched r = watched(c, 10000);
  ASSERT_EQ(int(r.redraws.size()), c.redraws);
  for (std::size_t i = 0; i < c.hidden.size() && i < r.redraws.size(); ++i) {
    EXPECT_GE(r.redraws[i], c.hidden[i].to);
    EXPECT_LE(r.redraws[i], c.hidden[i].to + 1000) << "shown again at " << c.hidden[i].to;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Panes, PaneWatchTest,
    testing::Values(Case{"always_shown", 5, {}, 0}, Case{"always_shown_far_away", 250, {}, 0},
                    Case{"hidden_once", 5, {{1000, 3000}}, 1},
                    Case{"hidden_briefly", 5, {{1000, 1350}}, 1},
                    Case{"hidden_twice_in_quick_succession", 5, {{1000, 1500}, {2000, 2500}}, 2},
                    Case{"far_away_and_hidden", 100, {{1000, 3000}}, 1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A terminal slower to answer than the first patience looks hidden once,
// and is then waited for: it is not sent the whole picture again and again.
TEST(PaneWatch, ATerminalSlowerThanItsPatienceIsRedrawnOnlyOnce) {
  for (int delay : {400, 900, 2500}) {
    Watched r = watched(Case{"slow", delay, {}, 0}, 30000);
    EXPECT_LE(r.redraws.size(), 1u) << delay << " ms";
  }
}

// While all is well it asks about five times a second, not more.
TEST(PaneWatch, AsksAFewTimesASecond) {
  Watched r = watched(Case{"always_shown", 5, {}, 0}, 10000);
  EXPECT_GE(r.queries, 30);
  EXPECT_LE(r.queries, 60);
}

TEST(PaneWatch, AnAnswerStillComingIsOwedUntilGivenUp) {
  bgi::PaneWatch watch(0);
  watch.query_sent(at(0));
  EXPECT_EQ(watch.owed(0, at(100)), 1u);
  EXPECT_EQ(watch.owed(1, at(100)), 0u);
  EXPECT_EQ(watch.owed(0, at(2000)), 0u);  // tmux dropped it
}

// A far-away terminal's answers take long: after one that took 250 ms, the
// next is awaited four times that long before tmux is taken to have dropped it.
TEST(PaneWatch, WaitsLongerForATerminalThatAnswersSlowly) {
  bgi::PaneWatch watch(0);
  watch.query_sent(at(0));
  watch.came_back(1, at(250));
  watch.query_sent(at(300));
  EXPECT_FALSE(watch.came_back(1, at(1000)));
  EXPECT_FALSE(watch.caught_up(1, at(1000)));
  EXPECT_TRUE(watch.caught_up(1, at(1400)));
}

// A slow answer makes it patient for a while, not for ever: once answers
// are quick again, a dropped query is soon given up.
TEST(PaneWatch, PatienceLearntFromSlowAnswersIsForgottenOnceTheyAreQuick) {
  bgi::PaneWatch watch(0);
  unsigned long seen = 0;
  auto ask = [&](int sent, int answered) {
    watch.query_sent(at(sent));
    watch.came_back(++seen, at(answered));
  };
  ask(0, 250);
  ask(300, 1200);  // a big frame: 900 ms
  for (int t = 1400; t < 2400; t += 200) ask(t, t + 5);
  watch.query_sent(at(2400));  // dropped
  EXPECT_FALSE(watch.came_back(seen, at(2500)));
  EXPECT_FALSE(watch.caught_up(seen, at(2500)));
  EXPECT_TRUE(watch.caught_up(seen, at(2800)));
}
}  // namespace
