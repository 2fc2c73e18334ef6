// Detection against scripted terminals: the real binary in a pseudo-terminal
// whose answers to the queries are written by the test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "detection/detect.h"
#include "end_to_end_helpers.h"
#include "pty_terminal.h"
#include "recorded_answers.h"
#include "tmux_printed.h"
#include "tty/keyboard.h"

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
  return shows_fixed_point(t);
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
  if (std::string_view(s.name).starts_with("tmux") || contains(s.name, "inside_screen")) {
    EXPECT_FALSE(kitty_asked) << "no kitty query in a multiplexer: it would be the window title";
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
               recorded::kPixels800x480 + recorded::kKittyDa1,
               kKittyOk + recorded::kKittyDa1,
               0ms,
               Driver::kitty},
        Script{"sixel_like_xterm_vt340",
               {},
               recorded::kPixels800x480 + recorded::kLargestSixel800x480 + recorded::kXtermVt340Da1,
               recorded::kXtermVt340Da1,
               0ms,
               Driver::sixel},
        Script{"kitty_and_sixel_prefers_kitty",
               {},
               recorded::kFootDa1,
               kKittyOk + recorded::kFootDa1,
               0ms,
               Driver::kitty},
        Script{"tmux_with_sixel",
               {"TMUX=/tmp/tmux-0/default,1,0", "TERM=tmux-256color"},
               recorded::kTmuxSecondaryDa + recorded::kTmux34Da1,
               "",
               0ms,
               Driver::sixel},
        Script{"tmux_without_sixel",
               {"TMUX=/tmp/tmux-0/default,1,0", "TERM=tmux-256color"},
               recorded::kTmuxSecondaryDa + recorded::kVt100Da1,
               "",
               0ms,
               Driver::braille},
        Script{"tmux_that_the_environment_does_not_name",
               {"TERM=xterm-256color"},
               recorded::kTmuxRound,
               "",
               0ms,
               Driver::braille},
        // Opened from a shell inside tmux or screen, which left their
        // variables to it: the pane TMUX names is no tmux pane of this
        // terminal, and only the terminal's answers say whether screen listens.
        Script{"kitty_opened_from_tmux",
               {"TMUX=/tmp/kringelbold-no-tmux/default,1,0", "TMUX_PANE=%1", "TERM=xterm-kitty"},
               recorded::kPixels800x480 + recorded::kKittyDa1,
               kKittyOk + recorded::kKittyDa1,
               0ms,
               Driver::kitty},
        Script{"kitty_opened_from_screen",
               {"STY=4242.pts-3.host", "TERM=xterm-kitty"},
               recorded::kPixels800x480 + recorded::kKittyDa1,
               kKittyOk + recorded::kKittyDa1,
               0ms,
               Driver::kitty},
        Script{"mlterm_opened_from_screen",
               {"STY=4242.pts-3.host"},
               recorded::kPixels800x456 + recorded::kSixelColours + recorded::kMltermDa1,
               recorded::kMltermDa1,
               0ms,
               Driver::sixel},
        Script{"inside_screen",
               {"STY=4242.pts-3.host", "TERM=xterm-256color"},
               recorded::kScreenIdentity + recorded::kVt100Da1,
               kKittyOk + recorded::kVt100Da1,
               0ms,
               Driver::braille},
        Script{
            "plain_terminal", {}, recorded::kVt100Da1, recorded::kVt100Da1, 0ms, Driver::braille},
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
               recorded::kKittyDa1,
               kKittyOk + recorded::kKittyDa1,
               300ms,
               Driver::kitty}),
    [](const testing::TestParamInfo<Script>& test) { return std::string(test.param.name); });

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
// sixel, and a stand-in for the tmux command that prints what the test says
// of the pane, as tmux 3.3a would. tmux answers each plain DA1 itself at
// once; the outer terminal answers what is passed through when the test
// says so.
class ThroughTmux : public testing::Test {
 protected:
  static constexpr std::string_view kOuterRound = "\x1bPtmux;\x1b\x1b[16t";
  static constexpr std::string_view kPassed = "\x1bPtmux;";
  static constexpr std::string_view kPassedDeviceAttributes = "\x1b\x1b[c";
  static constexpr std::string_view kPassedSixel = "\x1bPtmux;\x1b\x1bP0;1;0q";
  static constexpr std::string_view kBlankScreen = "\x1b[0;40m\x1b[2J";
  inline static const std::string kTmuxIdentity = recorded::kTmuxRound;
  inline static const std::string kTmuxDeviceAttributes = recorded::kVt100Da1;
  inline static const std::string kOuterAnswers =
      recorded::kCell10x20 + recorded::kLargestSixel800x480 + recorded::kFootDa1;

  // The pane's state: passthrough on, the active pane of window @1, which
  // one client shows; a pane that names no terminal is on the program's.
  static bgi::TmuxPaneState shown() { return shown_pane(""); }
  static bgi::TmuxPaneState changed(void (*change)(bgi::TmuxPaneState&)) {
    bgi::TmuxPaneState s = shown();
    change(s);
    return s;
  }

  void SetUp() override {
    char name[] = "/tmp/kringelbold-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    stand_in("exec cat " + folder_ + "/state");
  }

  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The stand-in for the tmux command: it logs how it was called, then
  // runs `body`.
  void stand_in(const std::string& body) {
    std::ofstream(folder_ + "/tmux")
        << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << folder_ << "/calls\n"
        << body << "\n";
    ASSERT_EQ(chmod((folder_ + "/tmux").c_str(), 0755), 0);
  }

  // What the tmux command prints from now on; none: it fails.
  void set_state(std::optional<bgi::TmuxPaneState> state) {
    std::string file = folder_ + "/state";
    if (!state) {
      std::filesystem::remove(file);
      return;
    }
    if (state->tty.empty()) state->tty = tty_;
    std::ofstream(file + ".new") << tmux_prints(*state);
    std::filesystem::rename(file + ".new", file);
  }

  // The environment of a program in the stand-in's pane %7.
  std::vector<std::string> in_pane(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = {"TMUX=" + folder_ + "/socket,1,0", "TMUX_PANE=%7",
                                    "TERM=tmux-256color", "PATH=" + folder_ + ":/usr/bin:/bin"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  // Starts the program with `answers` in `env` (and, for it alone, the
  // variables `only_its`), the tmux command printing `state`, until its
  // first round of queries has come.
  void launch(std::optional<bgi::TmuxPaneState> state, const std::vector<std::string>& env,
              const std::vector<std::string>& answers = kFixedPoint,
              const std::string& only_its = "") {
    t.answer_queries(false);
    // the state names the pane's terminal, known once it is made
    t.start({"/bin/sh", "-c", piped_answers(answers, only_its + kBinary + kThenShowRest)},
            test_environment(env), [&](int fd) {
              tty_ = ::ttyname(fd);
              set_state(state);
            });
    ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kDeviceAttributes); }));
  }

  // Starts the program in the pane, and answers its first round as tmux.
  void start(std::optional<bgi::TmuxPaneState> state,
             const std::vector<std::string>& answers = kFixedPoint) {
    ASSERT_NO_FATAL_FAILURE(launch(state, in_pane(), answers));
    t.type(kTmuxIdentity);
  }

  // Answers the round through tmux: tmux's own DA1 answer, then `outer`
  // from the terminal around it.
  void answer_outer_round(const std::string& outer) {
    ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kOuterRound); }));
    t.type(kTmuxDeviceAttributes + outer);
    ++answered_;
  }

  std::size_t plain_queries() const {
    return count(t.output(), kDeviceAttributes) - count(t.output(), kPassedDeviceAttributes);
  }

  // Answers each plain DA1 as tmux does until `done` holds or the time is up.
  bool serve(const std::function<bool()>& done, std::chrono::milliseconds time) {
    auto deadline = Clock::now() + time;
    while (Clock::now() < deadline) {
      t.wait_until([&] { return done() || plain_queries() > answered_; }, 100ms);
      for (; answered_ < plain_queries(); ++answered_) t.type(kTmuxDeviceAttributes);
      if (done()) return true;
    }
    return false;
  }

  // Whether the output from `from` on holds `part`.
  bool since(std::size_t from, std::string_view part) const {
    return t.output().find(part, from) != std::string::npos;
  }

  std::string calls() const {
    std::ifstream in(folder_ + "/calls");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void end_with_a_key() {
    t.type("q");
    serve([&] { return !t.running(); }, 10s);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.screen(), "status=0 rest<>");
    EXPECT_EQ(t.pending_input(), 0) << "left for whatever reads the terminal next";
  }

  PtyTerminal t{24, 80, 800, 480};
  std::string folder_;
  std::string tty_;           // the program's terminal
  std::size_t answered_ = 1;  // the first round's
};

// Nothing is asked through tmux while plotting: the outer terminal's answer
// would go to whichever pane, prompt or popup takes the client's input. The
// pane's state, read with the tmux command, says when it is shown again.
TEST_F(ThroughTmux, ThePictureIsDrawnAgainOnceThePaneIsShownAgainAndNothingIsAskedThroughIt) {
  ASSERT_NO_FATAL_FAILURE(start(shown()));
  ASSERT_NO_FATAL_FAILURE(answer_outer_round(kOuterAnswers));
  ASSERT_TRUE(serve([&] { return contains(t.output(), kPassedSixel); }, 10s));
  // each image goes to the pane's cursor, whose cell is erased first
  std::size_t image = t.output().find(kPassedSixel);
  EXPECT_EQ(t.output().rfind("\x1b[X", image), image - 3);
  // every answer owed came: the frame has its fence, which tmux answers
  EXPECT_TRUE(serve([&] { return since(image, kDeviceAttributes); }, 5s))
      << "the frame went without its fence";
  std::size_t settled = t.output().size();
  serve([] { return false; }, 1500ms);
  EXPECT_FALSE(since(settled, kBlankScreen)) << "drawn anew while shown all the time";
  set_state(changed([](auto& s) { s.clients[0].window = "@2"; }));
  serve([] { return false; }, 1000ms);
  std::size_t shown_again = t.output().size();
  set_state(shown());
  EXPECT_TRUE(serve(
      [&] {
        std::size_t blank = t.output().find(kBlankScreen, shown_again);
        return blank != std::string::npos && since(blank, kPassedSixel);
      },
      5s))
      << "not drawn anew once shown again";
  EXPECT_EQ(count(t.output(), kPassedDeviceAttributes), 1u) << "asked through tmux while plotting";
  ASSERT_NO_FATAL_FAILURE(end_with_a_key());
  std::string each = calls().substr(0, calls().find('\n'));
  EXPECT_EQ(each.rfind("display-message -p -t %7 ", 0), 0u) << each;
  EXPECT_GE(count(calls(), each), 3u) << "the pane's state read now and then";
}

// A second client attaches and the window takes its size: the resize has
// the picture drawn anew, which reaches both clients, and a reading that
// lists the new client calls for no other, however late it comes.
TEST_F(ThroughTmux, ASecondClientThatResizesTheWindowHasThePictureDrawnOnce) {
  ASSERT_NO_FATAL_FAILURE(start(shown()));
  ASSERT_NO_FATAL_FAILURE(answer_outer_round(kOuterAnswers));
  ASSERT_TRUE(serve([&] { return contains(t.output(), kPassedSixel); }, 10s));
  serve([] { return false; }, 500ms);
  std::size_t attached = t.output().size();
  set_state(changed([](auto& s) {
    s.clients.push_back(s.clients[0]);
    s.clients[1].name = "/dev/pts/5";
  }));
  t.resize(20, 60);
  std::size_t readings = count(calls(), "display-message");
  // three readings ended since, as the fourth has begun: one at a time
  ASSERT_TRUE(serve([&] { return count(calls(), "display-message") >= readings + 4; }, 10s))
      << "the pane's state not read";
  EXPECT_EQ(count(t.output().substr(attached), kBlankScreen), 1u) << "drawn anew more than once";
  ASSERT_NO_FATAL_FAILURE(end_with_a_key());
}

// The outer terminal's answers take long (a slow link to it), but come
// within the second they are given where the tmux server said they will.
TEST_F(ThroughTmux, OuterAnswersLateWithinTheirWaitStillBringSixel) {
  ASSERT_NO_FATAL_FAILURE(start(shown()));
  ASSERT_NO_FATAL_FAILURE(answer_outer_round(""));
  serve([] { return false; }, 700ms);
  t.type(kOuterAnswers);
  EXPECT_TRUE(serve([&] { return contains(t.output(), kPassedSixel) || drew_braille(t); }, 10s));
  EXPECT_TRUE(contains(t.output(), kPassedSixel)) << "braille";
  ASSERT_NO_FATAL_FAILURE(end_with_a_key());
}

// The sixel image passed through, from its raster attributes: "1;1;W;H.
std::string passed_raster(const std::string& output) {
  std::size_t image = output.find("\x1bPtmux;\x1b\x1bP0;1;0q\"");
  if (image == std::string::npos) return "";
  std::size_t from = output.find('"', image) + 1;
  return output.substr(from, output.find('#', from) - from);
}

// xterm as it comes answers no cell size through tmux, and the pane's
// pixels may be tmux's guess (a session made detached): the cell is then
// the one the client showing the pane has. An outer terminal that says its
// cell is believed first.
struct OuterCell {
  const char* name;
  std::string said;    // the outer terminal's answer to CSI 16 t, if any
  const char* raster;  // of the image of the cells around the fixed point
};

void PrintTo(const OuterCell& c, std::ostream* os) {
  *os << c.name;
}

class ThroughTmuxCell : public ThroughTmux, public testing::WithParamInterface<OuterCell> {};

TEST_P(ThroughTmuxCell, IsTheOuterTerminalsElseTheClients) {
  ASSERT_NO_FATAL_FAILURE(
      start(changed([](auto& s) { s.clients[0].cell_width = 8, s.clients[0].cell_height = 16; })));
  ASSERT_NO_FATAL_FAILURE(answer_outer_round(GetParam().said + recorded::kLargestSixel800x480 +
                                             recorded::kXtermVt340Da1));
  ASSERT_TRUE(serve([&] { return contains(t.output(), kPassedSixel); }, 10s));
  EXPECT_EQ(passed_raster(t.output()), GetParam().raster);
  ASSERT_NO_FATAL_FAILURE(end_with_a_key());
}

// The pane's kernel size says 10 x 20 a cell, the client 8 x 16.
INSTANTIATE_TEST_SUITE_P(
    ThroughTmux, ThroughTmuxCell,
    testing::Values(OuterCell{"said_by_the_outer_terminal", recorded::kCell7x14, "1;1;28;14"},
                    OuterCell{"not_said", "", "1;1;16;16"}),
    [](const testing::TestParamInfo<OuterCell>& test) { return std::string(test.param.name); });

struct UnsafePane {
  const char* name;
  bgi::TmuxPaneState state;
};

void PrintTo(const UnsafePane& p, std::ostream* os) {
  *os << p.name;
}

class ThroughTmuxUnsafe : public ThroughTmux, public testing::WithParamInterface<UnsafePane> {};

// Where an answer passed through could reach another pane, or cannot come
// at all, nothing is passed through: cells at once.
TEST_P(ThroughTmuxUnsafe, NothingIsAskedThroughTmux) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam().state));
  ASSERT_TRUE(serve([&] { return drew_braille(t); }, 5s)) << "no braille";
  EXPECT_FALSE(contains(t.output(), kPassed));
  ASSERT_NO_FATAL_FAILURE(end_with_a_key());
}

bgi::TmuxPaneState pane_with(void (*change)(bgi::TmuxPaneState&)) {
  bgi::TmuxPaneState s = shown_pane("");
  change(s);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    ThroughTmux, ThroughTmuxUnsafe,
    testing::Values(
        UnsafePane{"passthrough_off", pane_with([](auto& s) { s.passthrough = false; })},
        UnsafePane{"started_in_a_pane_that_is_not_the_active_one",
                   pane_with([](auto& s) { s.active = false; })},
        UnsafePane{"two_clients_show_the_window", pane_with([](auto& s) {
                     s.clients.push_back(s.clients[0]), s.clients[1].name = "/dev/pts/5";
                   })},
        UnsafePane{"the_prefix_key_pressed",
                   pane_with([](auto& s) { s.clients[0].prefix = true; })},
        UnsafePane{"no_client_shows_it", pane_with([](auto& s) { s.clients.clear(); })}),
    [](const testing::TestParamInfo<UnsafePane>& test) { return std::string(test.param.name); });

// Where the tmux server cannot say that answers come back to this pane,
// nothing is asked through tmux, even where the terminal says it is tmux:
// braille at once, its frames fenced as any terminal's, and outer answers
// that come anyway, late, reach nothing.
struct ServerCannotSay {
  const char* name;
  const char* stand_in;  // the tmux command's body, "" the usual; none: there is no tmux command
  bool tmux_variables;   // TMUX and TMUX_PANE set
};

void PrintTo(const ServerCannotSay& s, std::ostream* os) {
  *os << s.name;
}

class ThroughTmuxUnknown : public ThroughTmux,
                           public testing::WithParamInterface<ServerCannotSay> {};

TEST_P(ThroughTmuxUnknown, NothingIsAskedThroughTmux) {
  const ServerCannotSay& c = GetParam();
  std::vector<std::string> env = in_pane();
  if (c.stand_in != nullptr && *c.stand_in != '\0') stand_in(c.stand_in);
  if (!c.tmux_variables) env.erase(env.begin(), env.begin() + 2);
  // the shell around it needs its commands
  std::string no_tmux_on_path = c.stand_in == nullptr ? "PATH=" + folder_ + "/none " : "";
  ASSERT_NO_FATAL_FAILURE(launch(shown(), env, kFixedPoint, no_tmux_on_path));
  t.type(kTmuxIdentity);
  ASSERT_TRUE(serve([&] { return drew_braille(t); }, 5s)) << "no braille";
  serve([] { return false; }, 800ms);
  t.type(kOuterAnswers);
  serve([] { return false; }, 200ms);
  EXPECT_FALSE(contains(t.output(), kPassed)) << "asked through tmux";
  EXPECT_GE(plain_queries(), 2u) << "the frame went without its fence";
  ASSERT_NO_FATAL_FAILURE(end_with_a_key());
}

INSTANTIATE_TEST_SUITE_P(ThroughTmux, ThroughTmuxUnknown,
                         testing::Values(ServerCannotSay{"the_command_fails",
                                                         "echo 'no server running' >&2; exit 1",
                                                         true},
                                         ServerCannotSay{"the_command_hangs", "sleep 5", true},
                                         ServerCannotSay{"no_tmux_command", nullptr, true},
                                         // as with tmux on the far side of an SSH link
                                         ServerCannotSay{"no_tmux_variable", "", false}),
                         [](const testing::TestParamInfo<ServerCannotSay>& test) {
                           return std::string(test.param.name);
                         });

// A terminal opened from a shell inside tmux inherits TMUX and TMUX_PANE:
// the pane they name is on another terminal, and this one is asked what
// it shows as if no tmux were there.
TEST_F(ThroughTmux, VariablesInheritedFromAnotherPaneDoNotMakeItTmux) {
  ASSERT_NO_FATAL_FAILURE(
      launch(changed([](auto& s) { s.tty = "/dev/null"; }), in_pane({"TERM=xterm-kitty"})));
  t.type(recorded::kPixels800x480 + recorded::kKittyDa1);
  ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kKittyQuery); }))
      << "taken for tmux: no kitty query";
  t.type(kKittyOk + recorded::kKittyDa1);
  ASSERT_TRUE(t.wait_until([&] { return contains(t.output(), kKittyImage); }, 5s));
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.screen(), "status=0 rest<>");
}

struct LateOuter {
  const char* name;
  std::vector<std::string> answers;
  bool key_at_once;
  std::chrono::milliseconds late;
};

void PrintTo(const LateOuter& l, std::ostream* os) {
  *os << l.name;
}

class ThroughTmuxLate : public ThroughTmux, public testing::WithParamInterface<LateOuter> {};

// The terminal around tmux behind a slow link: its answers come after the
// detection's wait, or after the plot has ended; none reaches the shell.
TEST_P(ThroughTmuxLate, OuterAnswersNeverReachTheShell) {
  const LateOuter& l = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(shown(), l.answers));
  ASSERT_NO_FATAL_FAILURE(answer_outer_round(""));
  if (l.key_at_once) t.type("q");
  serve([] { return false; }, l.late);
  t.type(kOuterAnswers);
  serve([&] { return !t.running(); }, 10s);
  if (!l.key_at_once && t.running()) t.type("q");
  serve([&] { return !t.running(); }, 10s);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_TRUE(contains(t.screen(), "status=0 rest<>")) << t.screen();
  EXPECT_EQ(t.pending_input(), 0) << "left for whatever reads the terminal next";
}

const std::vector<std::string> kEscapeAtOnce = {"1", "1.2", "-0.1", "0", "-3", "8", "-3", "8"};

INSTANTIATE_TEST_SUITE_P(
    ThroughTmux, ThroughTmuxLate,
    testing::Values(LateOuter{"a_key_before_they_come", kFixedPoint, true, 800ms},
                    LateOuter{"an_escape_before_they_come", kEscapeAtOnce, false, 800ms},
                    LateOuter{"after_the_detection_gave_up_and_a_key", kFixedPoint, true, 1500ms},
                    LateOuter{"after_the_detection_gave_up_and_an_escape", kEscapeAtOnce, false,
                              1500ms}),
    [](const testing::TestParamInfo<LateOuter>& test) { return std::string(test.param.name); });

namespace {

// The keys whose bytes begin like an answer: an APC, DCS or OSC string
// (Alt+_, Alt+P, Alt+]), SS3 (Alt+O), and the Escape key, which a C1
// answer right behind it must not join.
struct KeyLikeAnAnswer {
  const char* name;
  std::string bytes;
};

const KeyLikeAnAnswer kKeysLikeAnswers[] = {
    {"alt_p", "\x1bP"}, {"alt_underscore", "\x1b_"}, {"alt_bracket", "\x1b]"},
    {"alt_o", "\x1bO"}, {"escape", "\x1b"},
};

// Names the case in failure messages.
void PrintTo(const KeyLikeAnAnswer& k, std::ostream* os) {
  *os << k.name;
}

enum class Moment { growing, settled };

// A terminal that answers every DA1 query at once, in 7-bit form or as a
// C1 control (a terminal that sends 8-bit controls); no kitty graphics, no
// sixel. The shell shows the exit status and what input was left for it.
class AnswersAtOnce {
 public:
  AnswersAtOnce(bool eight_bit, const std::vector<std::string>& orbit)
      : da1_(eight_bit ? "\x9b?62;c" : "\x1b[?62;c") {
    t.answer_queries(false);
    t.start({"/bin/sh", "-c", piped_answers(orbit, kBinary + kThenShowRest)}, test_environment());
  }

  // Answers every query as it comes until `done` holds; false on time-out.
  bool serve(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return t.wait_until(
        [&] {
          answer_all();
          return done();
        },
        timeout);
  }

  // Waits for a query beyond those answered, which stays unanswered: its
  // answer is owed.
  bool await_unanswered() {
    answer_all();
    return t.wait_until([&] { return asked() > answered_; });
  }

  void answer_all() {
    for (; answered_ < asked(); ++answered_) t.type(da1_);
  }

  // Answers the oldest query not yet answered with `answer` (which ends
  // with its DA1 answer), a byte every `gap`, reading meanwhile.
  void answer_slowly(const std::string& answer, std::chrono::milliseconds gap) {
    for (char c : answer) {
      t.type(std::string(1, c));
      t.settle(gap);
    }
    ++answered_;
  }

  std::size_t asked() const { return count(t.output(), kDeviceAttributes); }
  std::size_t answered() const { return answered_; }

  PtyTerminal t{24, 80, 800, 480};

 private:
  std::string da1_;
  std::size_t answered_ = 0;
};

class KeysLikeAnswers : public testing::TestWithParam<std::tuple<KeyLikeAnAnswer, bool, Moment>> {};

// Typed while a frame's answer is owed and comes right behind the key (the
// picture still grows), or once the picture has settled and nothing is
// owed: the key ends the plot as soon as any key does, and nothing of it
// or of the answers is left for the shell.
TEST_P(KeysLikeAnswers, EndThePlotAtOnceAndLeaveNothingForTheShell) {
  auto [key, eight_bit, moment] = GetParam();
  bool growing = moment == Moment::growing;
  AnswersAtOnce terminal(eight_bit, growing ? kLongOrbit : kFixedPoint);
  PtyTerminal& t = terminal.t;
  // Past the detection's two rounds, a frame has been fenced and answered.
  ASSERT_TRUE(terminal.serve([&] {
    return terminal.answered() >= 3 && (growing || drew_braille(t));
  })) << t.screen();
  if (growing) {
    ASSERT_TRUE(terminal.await_unanswered()) << "no more frames";
    t.type(key.bytes);
    terminal.answer_all();
  } else {
    t.type(key.bytes);  // the fixed point's one frame is all there is
  }
  auto typed = Clock::now();
  bool ended = terminal.serve([&] { return !t.running(); });
  auto took = Clock::now() - typed;
  if (!ended) {  // the key was lost: end the plot for the next test
    t.type("q");
    terminal.serve([&] { return !t.running(); });
  }
  ASSERT_TRUE(ended) << "the key was lost";
  RecordProperty("ms_from_key_to_end",
                 int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // A key takes tens of milliseconds to end the plot; an answer the key
  // broke is awaited for seconds.
  EXPECT_LT(took, bgi::Keyboard::kReplyWait / 2) << "the end waited for an answer the key broke";
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.screen(), "status=0 rest<>");
}

std::string keys_like_answers_name(const testing::TestParamInfo<KeysLikeAnswers::ParamType>& info) {
  auto [key, eight_bit, moment] = info.param;
  return std::string(key.name) + (eight_bit ? "_8_bit" : "_7_bit") +
         (moment == Moment::growing ? "_while_growing" : "_once_settled");
}

INSTANTIATE_TEST_SUITE_P(Keyboard, KeysLikeAnswers,
                         testing::Combine(testing::ValuesIn(kKeysLikeAnswers), testing::Bool(),
                                          testing::Values(Moment::growing, Moment::settled)),
                         keys_like_answers_name);

// After a resize to 0 x 0 the terminal is asked its size, and over a slow
// link its answers come a byte at a time, past the second the redraw waits
// for them: they are still answers, not keys, as long as that round's DA1
// answer has not come. The plot goes on, and nothing reaches the shell.
TEST(Keyboard, AWindowSizeAnswerThatComesSlowlyIsNoKey) {
  AnswersAtOnce terminal(false, kFixedPoint);
  PtyTerminal& t = terminal.t;
  ASSERT_TRUE(terminal.serve([&] { return terminal.answered() >= 3 && drew_braille(t); }));
  std::size_t before = t.output().size();
  t.set_kernel_size(0, 0);
  ASSERT_TRUE(t.wait_until([&] {
    return t.output().find("\x1b[18t", before) != std::string::npos &&
           terminal.asked() > terminal.answered();
  })) << "not asked";
  terminal.answer_slowly("\x1b[8;24;80t\x1b[24;80R\x1b[?62;c", 80ms);
  terminal.serve([] { return false; },
                 std::chrono::duration_cast<std::chrono::milliseconds>(bgi::Keyboard::kReplyGap));
  EXPECT_TRUE(t.alternate_screen()) << "the plot ended by itself";
  t.type("q");
  ASSERT_TRUE(terminal.serve([&] { return !t.running(); }));
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.screen(), "status=0 rest<>");
}

}  // namespace
