// A terminal that reads slowly, stops reading for a while or for good:
// the plot never waits for it, and what it reads at last is whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "end_to_end_helpers.h"
#include "fixtures.h"
#include "process_status.h"
#include "pty_terminal.h"
#include "tty/sequences.h"

namespace {

using namespace std::chrono_literals;

TEST(SlowTerminal, NeverMakesThePlotWaitAndCatchesUp) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kLongOrbit);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && count_dots(t) > 0; }));
  // The terminal stops reading with its buffer full. Unanswered, the
  // program sends its next frame after a second's patience: a plot that
  // then waited for the terminal would stop using CPU time; one that goes
  // on uses 2.5 s of it, however long a loaded machine takes to give it.
  t.fill_output();
  long before = cpu_ticks(t.pid());
  auto busy = [&] { return cpu_ticks(t.pid()) - before; };
  auto deadline = std::chrono::steady_clock::now() + 40s;
  while (busy() < 250 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(busy(), 250) << "CPU ticks in 40 s: the plot waited for the terminal";
  EXPECT_LT(status_field(t.pid(), "VmRSS"), 32 * 1024)
      << "memory grew while the terminal did not read";
  // It reads again and sees the picture as it is now.
  ASSERT_TRUE(t.wait_until([&] { return count_dots(t) > 300; })) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit(5s));
  EXPECT_EQ(t.exit_status(), 0);
  expect_terminal_given_back(t);
}

// A terminal that stops reading and never reads again: a signal still ends
// the program at once, by that signal, with the modes given back.
TEST(StalledTerminal, ASignalStillEndsTheProgramPromptly) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kLongOrbit);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && count_dots(t) > 0; }));
  t.fill_output();
  std::this_thread::sleep_for(200ms);
  auto sent = std::chrono::steady_clock::now();
  ::kill(t.pid(), SIGTERM);
  // Its budget is half a second; ten times that tells a program that waits
  // for the terminal from one that does not, however loaded the machine.
  ASSERT_TRUE(t.wait_exit_unread(5s)) << "hangs on the stalled terminal";
  RecordProperty("ms_from_signal_to_end", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - sent)
                                                  .count()));
  EXPECT_EQ(t.exit_signal(), SIGTERM);
  EXPECT_EQ(mode_differences(t.modes_at_start(), t.modes()), "");
}

// The terminal stops reading for longer than any time-out while large
// frames are on their way, cut in the middle of a sequence; a key ends the
// plot. Once the terminal reads again it gets the terminal back whole.
TEST(StalledTerminal, AKeyEndGivesTheTerminalBackOnceItReadsAgain) {
  PtyTerminal t(200, 500);
  t.start({kBinary}, test_environment());
  answer(t, kLongOrbit);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen(); }));
  std::this_thread::sleep_for(500ms);  // the first frames fill what the pty holds
  t.fill_output();
  std::this_thread::sleep_for(500ms);
  t.type("q");
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(t.wait_exit(10s));
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_TRUE(t.screen().empty()) << "the text screen is not blank: [" << t.screen() << "] tail: "
                                  << testing::PrintToString(
                                         t.output().substr(t.output().size() - 60));
  EXPECT_EQ(t.cursor().row, 0);
  EXPECT_EQ(t.cursor().col, 0);
  expect_terminal_given_back(t);
  std::optional<std::string> rest = after_the_restore(t.output());
  EXPECT_EQ(rest, "") << "the restore came last";
}

// Answers the detection queries as kitty does, with a text area of
// 3200 x 1920 pixels.
void answer_as_kitty(PtyTerminal& t) {
  ASSERT_TRUE(t.wait_until([&] { return t.output().find("\x1b[c") != std::string::npos; }));
  t.type(kKittyOk + "\x1b[4;1920;3200t\x1b[6;80;40t\x1b[?62;c");
  ASSERT_TRUE(t.wait_until([&] { return t.output().find("\x1b_Ga=T") != std::string::npos; }));
}

// kitty is sent the whole image again at each resize and each continue.
// While the terminal does not read, only the newest one waits: memory stays
// bounded however often that happens, and the end is clean.
TEST(StalledTerminal, ResizesAndContinuesKeepOnePictureWaiting) {
  PtyTerminal t(24, 80, 3200, 1920);
  t.answer_queries(false);
  // AddressSanitizer would hold on to every picture dropped.
  t.start({kBinary}, test_environment({"ASAN_OPTIONS=quarantine_size_mb=0"}));
  answer(t, kLongOrbit);
  answer_as_kitty(t);
  t.settle(1s);  // the picture fills in
  long before = status_field(t.pid(), "VmHWM");
  t.fill_output();
  for (int i = 0; i < 1500; ++i) {
    if (i % 10 == 0)
      ::kill(t.pid(), SIGCONT);
    else
      t.resize(24 + i % 2, 80);
    std::this_thread::sleep_for(2ms);
  }
  // One picture waiting is a few hundred KiB at most; one per redraw grows
  // by megabytes a second.
  long after = status_field(t.pid(), "VmHWM");
  EXPECT_LT(after - before, 4 * 1024) << "KiB at the most, from " << before << " to " << after;
  t.type("q");
  ASSERT_TRUE(t.wait_exit(20s));
  EXPECT_EQ(t.exit_status(), 0);
  expect_terminal_given_back(t);
  EXPECT_NE(t.output().rfind("\x1b_Ga=d,d=I"), std::string::npos) << "image deleted";
  std::optional<std::string> rest = after_the_restore(t.output());
  EXPECT_EQ(rest, "") << "the restore came last";
}

// Where the stream leaves an APC or DCS string (a kitty command, a sixel
// picture) open: one that another sequence begins inside, or one still
// open at its end. ST ends a string; CAN and SUB abandon it.
std::optional<std::size_t> unclosed_string(std::string_view s) {
  std::optional<std::size_t> open;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool escape = s[i] == '\x1b';
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (!open) {
      if (escape && (next == '_' || next == 'P')) open = i++;
    } else if (s[i] == '\x18' || s[i] == '\x1a') {
      open.reset();
    } else if (escape && next == '\\') {
      open.reset();
      ++i;
    } else if (escape) {
      return open;
    }
  }
  return open;
}

// Waits, without reading the program's output, until `done` holds.
bool wait_unread(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The terminal stops reading just as the dialogue's last answer has come,
// with all it holds of the program's output full; the program's first
// write, the switch to the graphics screen, takes nothing until it reads
// again. `answers` are typed, the last one into the stall.
void stall_as_graphics_begin(PtyTerminal& t, const std::vector<std::string>& answers) {
  t.start({kBinary}, test_environment());
  answer(t, std::vector<std::string>(answers.begin(), answers.end() - 1));
  ASSERT_TRUE(t.wait_until([&] { return t.line(t.cursor().row) == kPrompts.back(); }));
  t.fill_output();
  t.type(answers.back() + "\n");
  ASSERT_TRUE(wait_unread([&] { return !(t.modes().c_lflag & ICANON); }))
      << "graphics mode did not begin";
}

// A stall of longer than a second at the start: nothing is drawn before
// the switch to the alternate screen, with the cursor hidden, has been
// made.
TEST(StalledTerminal, AStallAtTheStartStillSwitchesToTheGraphicsScreen) {
  PtyTerminal t;
  ASSERT_NO_FATAL_FAILURE(stall_as_graphics_begin(t, kFixedPoint));
  std::this_thread::sleep_for(1500ms);  // the stall itself, not a wait for the program
  ASSERT_TRUE(t.wait_until([&] { return t.cell(12, 39) == kFixedPointDot; })) << t.screen();
  EXPECT_TRUE(t.alternate_screen()) << "drawn over the text screen";
  EXPECT_FALSE(t.cursor_visible());
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  expect_terminal_given_back(t);
}

// A terminal that never reads again after that: the program does not
// plot as if it had switched; it ends as for a terminal that has gone
// away, by SIGHUP, with the modes given back.
TEST(StalledTerminal, ATerminalThatNeverReadsAtTheStartEndsAsIfGone) {
  PtyTerminal t;
  ASSERT_NO_FATAL_FAILURE(stall_as_graphics_begin(t, kFixedPoint));
  ASSERT_TRUE(t.wait_exit_unread(30s)) << "plots on a terminal that never reads";
  EXPECT_EQ(t.exit_signal(), SIGHUP);
  EXPECT_EQ(mode_differences(t.modes_at_start(), t.modes()), "");
}

enum class Graphics { cells, kitty, sixel };

// A terminal of 3200 x 1920 pixels that draws kitty graphics, sixel
// pictures or only text, and answers every query it reads as such a
// terminal does, while the test reads.
class PictureTerminal {
 public:
  explicit PictureTerminal(Graphics graphics) : t(24, 80, 3200, 1920), graphics_(graphics) {
    t.answer_queries(false);
    t.start({kBinary}, test_environment());
  }

  void start_plot() {
    answer(t, kLongOrbit);
    std::string sizes = "\x1b[4;1920;3200t\x1b[6;80;40t";
    bool kitty = graphics_ == Graphics::kitty;
    ASSERT_TRUE(t.wait_until([&] { return count(t.output(), "\x1b[c") == 1; }));
    t.type(sizes + (graphics_ == Graphics::sixel ? "\x1b[?62;4c" : "\x1b[?62;c"));
    ASSERT_TRUE(t.wait_until([&] { return count(t.output(), "\x1b[c") == 2; }));
    t.type((kitty ? kKittyOk : "") + "\x1b[?62;c");
    answered_ = 2;
    if (graphics_ == Graphics::cells)
      ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && count_dots(t) > 0; }));
    else
      ASSERT_TRUE(t.wait_until([&] { return t.output().find(picture()) != std::string::npos; }));
  }

  // How a picture begins.
  std::string picture() const { return graphics_ == Graphics::kitty ? "\x1b_Ga=T" : "\x1bP0;1;0q"; }

  // The terminal stops reading just as a whole picture, redrawn, begins to
  // arrive, once the pseudo-terminal holds all it can: the stall cuts the
  // picture. Cells are drawn in small frames: the pseudo-terminal is
  // filled instead.
  void stall() {
    if (graphics_ == Graphics::cells) return t.fill_output();
    std::size_t redrawn = t.output().size();
    ASSERT_NO_FATAL_FAILURE(redraw());
    ASSERT_TRUE(t.read_until_seen(picture(), redrawn)) << "no picture after the redraw";
    ASSERT_TRUE(t.wait_output_full()) << "the picture is smaller than the pseudo-terminal holds";
  }

  // Reads for `time`, or until `done` holds.
  bool read(
      std::chrono::milliseconds time, const std::function<bool()>& done = [] { return false; }) {
    auto end = std::chrono::steady_clock::now() + time;
    return t.wait_until(
        [&] {
          std::size_t asked = count(t.output(), "\x1b[c");
          for (; answered_ < asked; ++answered_) t.type("\x1b[?62;4c");
          return done() || std::chrono::steady_clock::now() >= end;
        },
        time + 1s);
  }

  // Redraws everything, as a continue after a stop does: the modes made
  // cooked, as a shell does for a stopped job, then SIGCONT; the program
  // has taken it once it has made them raw again. Reads nothing.
  void redraw() {
    termios cooked = t.modes();
    cooked.c_lflag |= ICANON;
    ASSERT_EQ(::tcsetattr(t.pty(), TCSANOW, &cooked), 0);
    ::kill(t.pid(), SIGCONT);
    ASSERT_TRUE(wait_unread([&] { return !(t.modes().c_lflag & ICANON); })) << "no redraw";
  }

  PtyTerminal t;

 private:
  Graphics graphics_;
  std::size_t answered_ = 0;
};

class StalledRedraws : public testing::TestWithParam<std::tuple<Graphics, int, bool>> {};

// The terminal stops reading as a whole picture begins to arrive, which
// cuts it; redraws and a key cut what replaced it again. Once the terminal
// reads again, every command and picture it reads is closed, so none
// swallows what follows.
TEST_P(StalledRedraws, LeaveNoSequenceOpen) {
  auto [graphics, redraws, key] = GetParam();
  PictureTerminal terminal(graphics);
  PtyTerminal& t = terminal.t;
  ASSERT_NO_FATAL_FAILURE(terminal.start_plot());
  terminal.read(1s);  // the picture fills in
  ASSERT_NO_FATAL_FAILURE(terminal.stall());
  std::size_t stall = t.output().size();
  for (int i = 0; i < redraws; ++i) ASSERT_NO_FATAL_FAILURE(terminal.redraw());
  if (key) {
    // Until the program waits for the terminal to read, it would write
    // whatever the terminal takes before it acts on the key.
    t.type("q");
    ASSERT_TRUE(wait_unread([&] { return t.pending_input() == 0 && sleeping(t.pid()); }))
        << "key not taken";
  }
  terminal.read(300ms);
  if (!key) t.type("q");
  ASSERT_TRUE(terminal.read(20s, [&] { return !t.running(); })) << "did not end";
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  std::optional<std::size_t> open = unclosed_string(t.output());
  EXPECT_FALSE(open) << "a string left open at " << *open << " of " << t.output().size()
                     << ", the stall at " << stall << ": "
                     << testing::PrintToString(t.output().substr(*open, 40));
  EXPECT_NE(t.output().find('\x18', stall), std::string::npos) << "the cut picture is abandoned";
  expect_terminal_given_back(t);
}

std::string stalled_redraws_name(const testing::TestParamInfo<StalledRedraws::ParamType>& info) {
  auto [graphics, redraws, key] = info.param;
  return std::string(graphics == Graphics::kitty ? "kitty_" : "sixel_") + std::to_string(redraws) +
         (key ? "_redraws_and_a_key" : "_redraws");
}

INSTANTIATE_TEST_SUITE_P(StalledTerminal, StalledRedraws,
                         testing::Combine(testing::Values(Graphics::kitty, Graphics::sixel),
                                          testing::Values(1, 2, 5), testing::Bool()),
                         stalled_redraws_name);

class SignalWhileStalled : public testing::TestWithParam<Graphics> {};

// SIGTERM while the terminal does not read, in the middle of a picture (of
// small cell frames: with the pseudo-terminal full): the program still
// ends by it, and once the terminal reads again, it finds the main screen,
// the cursor shown and no string left open.
TEST_P(SignalWhileStalled, GivesTheScreenBackOnceTheTerminalReadsAgain) {
  PictureTerminal terminal(GetParam());
  PtyTerminal& t = terminal.t;
  ASSERT_NO_FATAL_FAILURE(terminal.start_plot());
  terminal.read(500ms);
  ASSERT_NO_FATAL_FAILURE(terminal.stall());
  ::kill(t.pid(), SIGTERM);
  // The terminal reads again only once the program has ended.
  ASSERT_TRUE(t.wait_exit_unread(5s)) << "hangs on the stalled terminal";
  EXPECT_EQ(t.exit_signal(), SIGTERM);
  EXPECT_TRUE(t.wait_until([&] { return !t.alternate_screen() && t.cursor_visible(); }, 5s))
      << "alternate screen " << t.alternate_screen() << ", cursor shown " << t.cursor_visible();
  EXPECT_EQ(t.modes().c_lflag, t.modes_at_start().c_lflag);
  std::optional<std::size_t> open = unclosed_string(t.output());
  EXPECT_FALSE(open) << "a string left open at " << *open << " of " << t.output().size();
}

INSTANTIATE_TEST_SUITE_P(StalledTerminal, SignalWhileStalled,
                         testing::Values(Graphics::cells, Graphics::kitty, Graphics::sixel),
                         [](const testing::TestParamInfo<Graphics>& test) {
                           return std::string(test.param == Graphics::cells   ? "cells"
                                              : test.param == Graphics::kitty ? "kitty"
                                                                              : "sixel");
                         });

// Continued (fg) into a terminal that has stopped reading, then resized
// before it reads again: the switch back to the graphics screen, which it
// has not taken yet, goes again with the redraw, or the picture would land
// on the shell's screen.
TEST(StalledTerminal, ARedrawAfterFgKeepsTheSwitchNotYetTaken) {
  PtyTerminal t;
  t.start({JOB_SHELL, kBinary}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  pid_t job = ::tcgetpgrp(t.pty());
  ASSERT_GT(job, 0);
  ::kill(job, SIGTSTP);
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[stopped]") != std::string::npos; }));
  t.fill_output();
  t.type("fg\n");
  // Raw again and its handlers back: it redraws, the switch first, behind
  // the stall. Its loop running on, that redraw is queued before the resize.
  ASSERT_TRUE(wait_unread([&] { return !(t.modes().c_lflag & ICANON) && catches(job, SIGWINCH); }));
  long ticks = main_thread_ticks(job);
  ASSERT_TRUE(wait_unread([&] { return main_thread_ticks(job) >= ticks + 2; }));
  t.resize(24, 81);
  // Noted by its handler, and the loop has run on to draw it anew.
  ASSERT_TRUE(wait_unread([&] { return !signal_pending(job, SIGWINCH); }));
  ticks = main_thread_ticks(job);
  ASSERT_TRUE(wait_unread([&] { return main_thread_ticks(job) >= ticks + 2; }));
  EXPECT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }))
      << "alternate screen " << t.alternate_screen() << ":\n"
      << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[status 0]") != std::string::npos; }));
  EXPECT_FALSE(t.alternate_screen());
}

}  // namespace
