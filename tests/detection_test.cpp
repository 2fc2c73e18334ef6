// Detection against scripted terminals: the real binary in a pseudo-terminal
// whose answers to the queries are written by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bgi/detect.h"
#include "bgi/keyboard.h"
#include "end_to_end_helpers.h"
#include "pty_terminal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDeviceAttributes = "\x1b[c";
constexpr std::string_view kKittyImage = "\x1b_Ga=T";
constexpr std::string_view kSixelImage = "\x1bP0;1;0q";

// Answers piped in; the key, if any, comes from the terminal.
std::vector<std::string> program(const std::string& then = "") {
  return {"/bin/sh", "-c", piped_answers(kFixedPoint, kBinary + then)};
}

enum class Driver { kitty, sixel, braille };

struct Script {
  const char* name;
  std::vector<std::string> environment;
  std::string answer;               // written once the first round has arrived
  std::string kitty_answer;         // written once the kitty query has arrived, if it does
  std::chrono::milliseconds delay;  // before each answer
  Driver expected;
};

// Names the case in test listings.
void PrintTo(const Script& c, std::ostream* os) {
  *os << c.name;
}

bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

bool drew_braille(const PtyTerminal& t) {
  return t.alternate_screen() && t.cell(12, 39) == U'⠈';
}

class ScriptedTerminal : public testing::TestWithParam<Script> {};

TEST_P(ScriptedTerminal, ChoosesTheBestDriverItAnswersFor) {
  const Script& s = GetParam();
  PtyTerminal t(24, 80, 800, 480);
  t.answer_queries(false);
  t.start(program(), test_environment(s.environment));
  ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kDeviceAttributes); }));
  // When detection ends (at the answer, or at its time-out) is
  // DetectionTiming's: on a loaded machine no margin here would hold.
  std::this_thread::sleep_for(s.delay);
  t.type(s.answer);
  auto drawn_or_asked = [&] {
    return contains(t.output(), kKittyQuery) || contains(t.output(), kKittyImage) ||
           contains(t.output(), kSixelImage) || drew_braille(t);
  };
  ASSERT_TRUE(t.wait_until(drawn_or_asked, 5s)) << "nothing drawn";
  bool kitty_asked = contains(t.output(), kKittyQuery);
  if (kitty_asked) {
    std::this_thread::sleep_for(s.delay);
    t.type(s.kitty_answer);
  }
  ASSERT_TRUE(t.wait_until(
      [&] {
        return contains(t.output(), kKittyImage) || contains(t.output(), kSixelImage) ||
               drew_braille(t);
      },
      5s))
      << "nothing drawn";
  switch (s.expected) {
    case Driver::kitty:
      EXPECT_TRUE(contains(t.output(), kKittyImage));
      break;
    case Driver::sixel:
      EXPECT_TRUE(contains(t.output(), kSixelImage));
      break;
    case Driver::braille:
      EXPECT_TRUE(drew_braille(t));
      break;
  }
  if (contains(s.name, "tmux")) {
    EXPECT_FALSE(kitty_asked) << "no kitty query in tmux: it would be the window title";
  }
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  if (s.expected == Driver::kitty) {
    EXPECT_TRUE(contains(t.output(), "\x1b_Ga=d,d=I")) << "image deleted";
  }
  EXPECT_FALSE(t.alternate_screen());
}

INSTANTIATE_TEST_SUITE_P(
    Detection, ScriptedTerminal,
    testing::Values(
        Script{"kitty_like",
               {},
               "\x1b[4;480;800t\x1b[6;20;10t\x1b[?62;c",
               kKittyOk + "\x1b[?62;c",
               0ms,
               Driver::kitty},
        Script{"sixel_like_xterm_vt340",
               {},
               "\x1b[4;480;800t\x1b[6;20;10t\x1b[?2;0;800;480S\x1b[?63;1;2;4;6;9;15;16;22;28c",
               "\x1b[?63;1;2;4;6;9;15;16;22;28c",
               0ms,
               Driver::sixel},
        Script{"kitty_and_sixel_prefers_kitty",
               {},
               "\x1b[?62;4;22c",
               kKittyOk + "\x1b[?62;4;22c",
               0ms,
               Driver::kitty},
        Script{"tmux_with_sixel",
               {"TMUX=/tmp/tmux-0/default,1,0", "TERM=tmux-256color"},
               "\x1b[>84;0;0c\x1b[?1;2;4c",
               "",
               0ms,
               Driver::sixel},
        Script{"tmux_without_sixel",
               {"TMUX=/tmp/tmux-0/default,1,0", "TERM=tmux-256color"},
               "\x1b[>84;0;0c\x1b[?1;2c",
               "",
               0ms,
               Driver::braille},
        Script{"tmux_that_the_environment_does_not_name",
               {"TERM=xterm-256color"},
               "\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
               "",
               0ms,
               Driver::braille},
        Script{"plain_terminal", {}, "\x1b[?1;2c", "\x1b[?1;2c", 0ms, Driver::braille},
        Script{"answers_nothing", {}, "", "", 0ms, Driver::braille},
        // As C1 controls (xterm's eightBitControl, or after S8C1T), and
        // those UTF-8-encoded.
        Script{"sixel_like_xterm_in_c1",
               {},
               "\x9b"
               "4;480;800t\x9b"
               "6;20;10t\x9b?2;0;800;480S\x9b?63;1;2;4;6;9;15;16;22;28c",
               "\x9b?63;1;2;4;6;9;15;16;22;28c",
               0ms,
               Driver::sixel},
        Script{"kitty_like_in_utf8_c1",
               {},
               "\xc2\x9b"
               "4;480;800t\xc2\x9b?62;c",
               "\xc2\x9fGi=" + std::to_string(bgi::kKittyQueryId) + ";OK\xc2\x9c\xc2\x9b?62;c",
               0ms,
               Driver::kitty},
        Script{"tmux_in_c1",
               {"TERM=xterm-256color"},
               "\x90>|tmux 3.3a\x9c\x9b>84;0;0c\x9b?1;2c",
               "",
               0ms,
               Driver::braille},
        Script{"answers_after_300_ms",
               {},
               "\x1b[?62;c",
               kKittyOk + "\x1b[?62;c",
               300ms,
               Driver::kitty}),
    [](const testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

// A terminal that answers only what the test types, once the first round
// of queries has come; the shell then shows the exit status and what input
// the program left it, which must be nothing.
class LateAnswers : public testing::Test {
 protected:
  void SetUp() override {
    t.answer_queries(false);
    t.start(program(kThenShowRest), test_environment());
    ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kDeviceAttributes); }));
  }

  void expect_nothing_left_for_the_shell() {
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.screen(), "status=0 rest<>");
  }

  PtyTerminal t{24, 80, 800, 480};
};

TEST_F(LateAnswers, AKeyTypedAmongTheRepliesIsKeptAndEndsThePlot) {
  t.type(kKittyOk + "q" + "\x1b[?62;c");
  expect_nothing_left_for_the_shell();
}

TEST_F(LateAnswers, RepliesAfterTheDetectionGaveUpNeverReachTheShell) {
  // Nothing within the wait; braille; then the replies come, then a key.
  ASSERT_TRUE(t.wait_until([&] { return drew_braille(t); }, 5s));
  t.type(kKittyOk + "\x1b[?62;4c");
  t.settle(100ms);
  t.type("q");
  expect_nothing_left_for_the_shell();
}

TEST_F(LateAnswers, AnAnswerStillDueWhenTheKeyComesIsAwaitedBeforeTheShellGetsTheTerminal) {
  ASSERT_TRUE(t.wait_until([&] { return drew_braille(t); }, 5s));
  t.type("q");
  // A slow connection: the answer arrives after the detection gave up and
  // after the key.
  std::this_thread::sleep_for(300ms);
  t.type("\x1b[?62;c");
  expect_nothing_left_for_the_shell();
}

// A terminal that has answered every query so far is slow with the last
// frame's: its answer will come, later than a silent terminal's would be
// waited for, and must not reach the shell either.
TEST_F(LateAnswers, TheLastFramesAnswerFromATerminalThatHasAnsweredIsAwaitedLonger) {
  t.type("\x1b[?62;4c");  // sixel
  ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kKittyQuery); }));
  t.type("\x1b[?62;4c");  // and no kitty
  // The picture's frame, and its fence after it.
  ASSERT_TRUE(t.wait_until([&] { return count(t.output(), kDeviceAttributes) == 3; }));
  ASSERT_TRUE(contains(t.output(), kSixelImage));
  t.type("q");
  t.settle(2s);
  t.type("\x1b[?62;4c");
  expect_nothing_left_for_the_shell();
  EXPECT_EQ(t.pending_input(), 0) << "the answer came after the program had ended";
}

// A slow link brings the answers a byte every 50 ms: the detection gives
// up halfway, and what comes after is still read as answers, whole, even
// the 28 bytes of xterm's DA1 answer, which take longer to come than any
// gap between two of them. The plot does not end by itself, and no
// fragment reaches the shell.
TEST_F(LateAnswers, AnswersThatComeAByteAtATimeAreStillAnswers) {
  const std::string answer = "\x1b[4;480;800t\x1b[6;20;10t\x1b[?63;1;2;4;6;9;15;16;22;28c";
  for (char c : answer) {
    t.type(std::string(1, c));
    t.settle(50ms);
  }
  t.settle(std::chrono::duration_cast<std::chrono::milliseconds>(bgi::Keyboard::kReplyGap));
  EXPECT_TRUE(drew_braille(t)) << "the plot ended by itself";
  t.type("q");
  expect_nothing_left_for_the_shell();
}

TEST(Detection, TheLinuxConsoleGetsNoQueries) {
  PtyTerminal t;
  t.answer_queries(false);
  t.start(program(), test_environment({"TERM=linux"}));
  // Half blocks: 80 x 48 pixels, the fixed point in the upper half of cell (12, 39).
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && t.cell(12, 39) == U'▀'; }, 5s))
      << t.screen();
  EXPECT_FALSE(contains(t.output(), kDeviceAttributes));
  EXPECT_FALSE(contains(t.output(), "\x1b_G"));
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
}

}  // namespace

namespace {

// A chaotic orbit, whose picture changes for a long while: frames keep
// coming as long as the terminal takes them.
std::vector<std::string> chaotic_program() {
  return {"/bin/sh", "-c", piped_answers(kLongOrbit, kBinary)};
}

// Feeds output for `time`, answering nothing; how many DA1 queries came.
std::size_t frames_during(PtyTerminal& t, std::chrono::milliseconds time) {
  std::size_t before = count(t.output(), kDeviceAttributes);
  t.settle(time);
  return count(t.output(), kDeviceAttributes) - before;
}

// Answers every DA1 query with `da1` until `frames` more have come and
// been answered (`answered` counts them), or the plot has ended. False on
// time-out: a frame after each answer is all that is asked, not how soon,
// which is the pacer's rule and tested on made-up time.
bool answer_frames(PtyTerminal& t, std::size_t frames, std::size_t& answered,
                   const std::string& da1 = "\x1b[?62;4c") {
  std::size_t until = count(t.output(), kDeviceAttributes) + frames;
  return t.wait_until(
      [&] {
        for (; answered < count(t.output(), kDeviceAttributes); ++answered) t.type(da1);
        return answered >= until || !t.running();
      },
      60s);
}

// Starts the chaotic orbit on `t`, answering both rounds of detection as a
// sixel terminal without kitty graphics; its later queries go unanswered
// until the test answers them.
void start_on_a_sixel_terminal(PtyTerminal& t) {
  t.answer_queries(false);
  t.start(chaotic_program(), test_environment());
  ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kDeviceAttributes); }));
  t.type("\x1b[?62;4c");  // sixel
  ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kKittyQuery); }));
  t.type("\x1b[?62;4c");  // and no kitty
}

// Answers the `asked`-th DA1 query `late` after it came; how long the next
// image then took, or nothing if none came within a few seconds.
std::optional<Clock::duration> next_image_after_late_answer(PtyTerminal& t, std::size_t asked,
                                                            std::chrono::milliseconds late) {
  if (!t.wait_until([&] { return count(t.output(), kDeviceAttributes) >= asked; }, 5s))
    return std::nullopt;
  t.settle(late);
  std::size_t images = count(t.output(), kSixelImage);
  t.type("\x1b[?62;4c");
  auto answered = Clock::now();
  if (!t.wait_until([&] { return count(t.output(), kSixelImage) > images; }, 5s))
    return std::nullopt;
  return Clock::now() - answered;
}

}  // namespace

// Each frame is followed by a DA1 query; the next frame waits for its
// answer, so a terminal that has not drawn a frame yet is not sent more.
TEST(Pacing, ANewFrameWaitsUntilTheTerminalHasAnsweredForTheLastOne) {
  PtyTerminal t(112, 380, 3800, 2240);  // a large surface fills for a while
  ASSERT_NO_FATAL_FAILURE(start_on_a_sixel_terminal(t));
  std::size_t answered = 2;
  ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kSixelImage); }, 30s));
  EXPECT_TRUE(answer_frames(t, 2, answered)) << "as the terminal answers";
  EXPECT_TRUE(t.running()) << "the plot ended by itself";
  // Unanswered, at most the frame already on its way; the next only after
  // a second without an answer, well after this.
  EXPECT_LE(frames_during(t, 600ms), 1u);
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
}

// Fences answered as C1 controls (a terminal switched to 8-bit controls
// after the detection) are answers, not keys: the plot goes on.
TEST(Pacing, FencesAnsweredInC1FormAreAnswers) {
  for (const std::string da1 : {"\x9b?62;4c", "\xc2\x9b?62;4c"}) {
    PtyTerminal t(112, 380, 3800, 2240);  // a large surface fills for a while
    ASSERT_NO_FATAL_FAILURE(start_on_a_sixel_terminal(t));
    std::size_t answered = 2;
    ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kSixelImage); }, 30s));
    EXPECT_TRUE(answer_frames(t, 3, answered, da1));
    EXPECT_TRUE(t.running()) << "the plot ended by itself";
    t.type("q");
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
  }
}

// A terminal that answered the first round and not the second in time is
// not sent fences: its frames would each wait a second for an answer that
// is owed behind the detection's.
TEST(Pacing, ATerminalThatLeftARoundUnansweredGetsNoFences) {
  PtyTerminal t(112, 380, 3800, 2240);
  t.answer_queries(false);
  t.start(chaotic_program(), test_environment());
  ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kDeviceAttributes); }));
  t.type("\x1b[?62;4c");  // sixel; the kitty round goes unanswered
  ASSERT_TRUE(t.wait_until(
      [&] {
        return count(t.output(), kDeviceAttributes) > 2 || count(t.output(), kSixelImage) >= 20;
      },
      30s));
  EXPECT_EQ(count(t.output(), kDeviceAttributes), 2u) << "a frame was followed by a fence";
  t.type("\x1b[?62;4c");  // late
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
}

// A terminal that took long to read a frame is left as long again to draw
// it before the next comes: one that reads on while frames keep coming
// would show none of them.
TEST(Pacing, ATerminalSlowToAnswerIsLeftTimeToDraw) {
  PtyTerminal t(112, 380, 3800, 2240);
  ASSERT_NO_FATAL_FAILURE(start_on_a_sixel_terminal(t));
  constexpr auto kSlow = 600ms;
  for (std::size_t asked = 3; asked <= 5; ++asked) {
    std::optional<Clock::duration> taken = next_image_after_late_answer(t, asked, kSlow);
    ASSERT_TRUE(taken) << "frames go on";
    EXPECT_GE(*taken, kSlow / 2) << "frame " << asked;
  }
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
}

// A scripted tmux 3.3 that passes strings on to an outer terminal with
// sixel: tmux answers each plain DA1 itself at once; the outer terminal
// answers each DA1 passed through, unless the pane is hidden, when tmux
// drops it.
class ThroughTmux : public testing::Test {
 protected:
  static constexpr std::string_view kPassedDeviceAttributes = "\x1b\x1b[c";
  static constexpr std::string_view kPassedSixel = "\x1bPtmux;\x1b\x1bP0;1;0q";
  static constexpr std::string_view kBlankScreen = "\x1b[0;40m\x1b[2J";

  void SetUp() override {
    t.answer_queries(false);
    t.start(program(kThenShowRest),
            test_environment({"TMUX=/tmp/tmux-0/default,1,0", "TERM=tmux-256color"}));
    ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kDeviceAttributes); }));
    t.type("\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c");
    ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), "\x1bPtmux;\x1b\x1b[16t"); }));
    answered_passed_ = count(kPassedDeviceAttributes) - 1;
    answered_plain_ = count(kDeviceAttributes) - 1 - count(kPassedDeviceAttributes);
    t.type("\x1b[?1;2c\x1b[6;20;10t\x1b[?62;4;22c");
  }

  std::size_t count(std::string_view part) const {
    std::size_t n = 0;
    for (std::size_t at = t.output().find(part); at != std::string::npos;
         at = t.output().find(part, at + 1))
      ++n;
    return n;
  }

  // Answers what comes until `done` holds or the time is up.
  bool serve(const std::function<bool()>& done, bool shown, std::chrono::milliseconds time) {
    auto deadline = Clock::now() + time;
    while (Clock::now() < deadline) {
      t.wait_until([&] { return done() || new_queries(); }, 100ms);
      std::size_t passed = count(kPassedDeviceAttributes);
      std::size_t plain = count(kDeviceAttributes) - passed;
      for (; answered_plain_ < plain; ++answered_plain_) t.type("\x1b[?1;2c");
      for (; answered_passed_ < passed; ++answered_passed_)
        if (shown) t.type("\x1b[?62;4;22c");
      if (done()) return true;
    }
    return false;
  }

  bool new_queries() const {
    std::size_t passed = count(kPassedDeviceAttributes);
    return passed > answered_passed_ || count(kDeviceAttributes) - passed > answered_plain_;
  }

  // Whether the output from `from` on holds `part`.
  bool since(std::size_t from, std::string_view part) const {
    return t.output().find(part, from) != std::string::npos;
  }

  PtyTerminal t{24, 80, 800, 480};
  std::size_t answered_passed_ = 0, answered_plain_ = 0;
};

TEST_F(ThroughTmux, ThePictureIsDrawnAgainOnceThePaneIsShownAgainAndNotOtherwise) {
  ASSERT_TRUE(serve([&] { return contains(t.output(), kPassedSixel); }, true, 10s));
  // each image goes to the pane's cursor, whose cell is erased first
  std::size_t image = t.output().find(kPassedSixel);
  EXPECT_EQ(t.output().rfind("\x1b[X", image), image - 3);
  // settled: asked whether it is shown, never drawn anew
  serve([] { return false; }, true, 1500ms);
  std::size_t settled = t.output().size();
  serve([] { return false; }, true, 1500ms);
  EXPECT_GE(count(kPassedDeviceAttributes), 5u);
  EXPECT_FALSE(since(settled, kBlankScreen)) << "drawn anew while shown all the time";
  // hidden for a second, then shown
  serve([] { return false; }, false, 1000ms);
  std::size_t shown = t.output().size();
  EXPECT_TRUE(serve(
      [&] {
        std::size_t blank = t.output().find(kBlankScreen, shown);
        return blank != std::string::npos && since(blank, kPassedSixel);
      },
      true, 5s))
      << "not drawn anew once shown again";
  t.type("q");
  serve([&] { return t.exited(); }, true, 10s);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.screen(), "status=0 rest<>");
}
