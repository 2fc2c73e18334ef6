// Resource limits: no spare thread, little address space, a screen
// larger than any display, a huge resize.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "end_to_end_helpers.h"
#include "fixtures.h"
#include "process_status.h"
#include "pty_terminal.h"
#include "tty/sequences.h"

namespace {

using namespace std::chrono_literals;

// No thread can be started (RLIMIT_NPROC reached: a user of its own, since
// root is not held to it, allowed one process): the frames are encoded on
// the plotting loop's thread.
TEST(ResourceLimits, WithoutASpareThreadThePlotStillRuns) {
  if (::access("/usr/bin/prlimit", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs prlimit and setpriv (util-linux)";
  std::vector<std::string> command = {"/usr/bin/prlimit", "--nproc=1", "--"};
  if (::geteuid() == 0) {
    for (const char* a :
         {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "--"})
      command.push_back(a);
  }
  command.push_back(kBinary);
  PtyTerminal t;
  // LeakSanitizer's check at the end needs a thread of its own.
  t.start(command, test_environment({"ASAN_OPTIONS=detect_leaks=0"}));
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
  EXPECT_EQ(status_field(t.pid(), "Threads"), 1);
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_EQ(t.screen(), "");
  expect_terminal_given_back(t);
}

// A terminal that claims a screen no display has: cells that look
// plausible (256 x 512 pixels) over 250 x 128 of them, 64000 x 65535
// pixels in all, and kitty graphics. The program does not believe it: it
// draws in cells, takes little memory and ends at once on a key.
TEST(LyingTerminal, CannotMakeTheProgramHoldAScreenNoDisplayHas) {
  PtyTerminal t(128, 250, 64000, 65535);
  t.answer_queries(false);
  t.start({kBinary}, test_environment());
  answer(t, kFixedPoint);
  const std::string lie = kKittyOk + "\x1b[4;65535;64000t\x1b[6;512;256t\x1b[?62;4c";
  ASSERT_TRUE(t.wait_until([&] { return t.output().find("\x1b[c") != std::string::npos; }));
  t.type(lie);
  ASSERT_TRUE(t.wait_until([&] { return t.output().find(kKittyQuery) != std::string::npos; }));
  t.type(lie);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && count_dots(t) > 0; }, 5s));
  EXPECT_EQ(t.output().find("\x1b_Ga=T"), std::string::npos) << "no kitty image";
  EXPECT_EQ(t.output().find("\x1bP0;1;0q"), std::string::npos) << "no sixel image";
  EXPECT_LT(status_field(t.pid(), "VmHWM"), 64 * 1024) << "KiB at the most";
  auto key = std::chrono::steady_clock::now();
  t.type("q");
  ASSERT_TRUE(t.wait_exit()) << "a key does not end it";
  RecordProperty("ms_from_key_to_end", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - key)
                                               .count()));
  EXPECT_EQ(t.exit_status(), 0);
  expect_terminal_given_back(t);
}

// The window dragged to 65535 x 65535 cells while braille cells are
// plotted: the program keeps nothing for the cells that cannot show the
// picture, and back at the old size the plot goes on and ends cleanly.
TEST(ResourceLimits, AHugeResizeTakesNoMoreMemory) {
  std::vector<std::string> command;
#ifndef KRINGELBOLD_SANITIZED
  // So that a program that tries to hold the huge grid fails at once
  // rather than filling the machine's memory.
  command = {"/usr/bin/prlimit", "--as=" + std::to_string(1024 << 20), "--"};
#endif
  command.push_back(kBinary);
  PtyTerminal t;
  t.start(command, test_environment({"ASAN_OPTIONS=max_allocation_size_mb=1024"}));
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  // The kernel's size only: the emulator could not hold a grid that large.
  winsize huge{65535, 65535, 0, 0};
  std::size_t from = t.output().size();
  ASSERT_EQ(::ioctl(t.pty(), TIOCSWINSZ, &huge), 0);
  ASSERT_TRUE(t.wait_until([&] { return redrawn_since(t, from); })) << "no redraw";
  ASSERT_TRUE(t.running()) << "died of signal " << t.exit_signal();
  EXPECT_LT(status_field(t.pid(), "VmHWM"), 64 * 1024) << "KiB at the most";
  EXPECT_TRUE(shows_fixed_point(t));
  t.resize(24, 80);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  expect_terminal_given_back(t);
}

// Limits the address space of a running process to what it has mapped
// now and `more_kb` beyond.
void limit_address_space(pid_t pid, long more_kb) {
  long mapped_kb = status_field(pid, "VmSize");
  ASSERT_GT(mapped_kb, 0);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t(mapped_kb + more_kb) * 1024;
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
}

// Answers the detection's two rounds as kitty, with a text area of
// 8000 x 8000 pixels: a surface of 64 million pixels, which the program
// holds twice (its canvas and the encoder's). `before_graphics` runs
// before the last answer.
template <typename BeforeGraphics>
void answer_as_a_huge_kitty(PtyTerminal& t, BeforeGraphics before_graphics) {
  ASSERT_TRUE(t.wait_until([&] { return t.output().find("\x1b[c") != std::string::npos; }));
  t.type("\x1b[?62;c");
  ASSERT_TRUE(t.wait_until([&] { return t.output().find(kKittyQuery) != std::string::npos; }));
  before_graphics();
  t.type(kKittyOk + "\x1b[?62;c");
}

// Memory runs out for the graphics screen: the program says so and ends
// with status 1, the terminal given back.
TEST(ResourceLimits, NoMemoryForTheScreenAtTheStart) {
#ifdef KRINGELBOLD_SANITIZED
  GTEST_SKIP() << "The sanitizers reserve terabytes of address space: no RLIMIT_AS";
#endif
  PtyTerminal t(100, 100, 8000, 8000);
  t.answer_queries(false);
  t.start({kBinary}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_NO_FATAL_FAILURE(
      answer_as_a_huge_kitty(t, [&] { limit_address_space(t.pid(), 32 * 1024); }));
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 1) << "died of signal " << t.exit_signal();
  EXPECT_EQ(t.screen(),
            "kringelbold: Grafik kann nicht gestartet werden: nicht genug Speicher für den "
            "Bildschirm");
  expect_terminal_given_back(t);
}

// The same while plotting: a resize redraws the whole picture, and there is
// no room left for its frame.
TEST(ResourceLimits, NoMemoryForARedraw) {
#ifdef KRINGELBOLD_SANITIZED
  GTEST_SKIP() << "The sanitizers reserve terabytes of address space: no RLIMIT_AS";
#endif
  PtyTerminal t(100, 100, 8000, 8000);
  t.answer_queries(false);
  // One heap for both threads: a second thread's heap reserves 64 MB of
  // address space ahead, which the limit would not stop.
  t.start({kBinary}, test_environment({"MALLOC_ARENA_MAX=1"}));
  answer(t, kLongOrbit);
  ASSERT_NO_FATAL_FAILURE(answer_as_a_huge_kitty(t, [] {}));
  t.answer_queries(true);  // each frame's DA1
  const std::string tile = "\x1b_Ga=T";
  ASSERT_TRUE(t.wait_until([&] { return t.output().find(tile) != std::string::npos; }));
  // The terminal stalls inside a frame. While that frame waits to be
  // written no other is encoded, so nothing is mapped for one now, and the
  // redraw's frame needs memory of its own.
  ASSERT_TRUE(t.read_until_seen(tile, t.output().find(tile) + 1));
  ASSERT_TRUE(t.wait_output_full()) << "the frame ended before the stall";
  ASSERT_NO_FATAL_FAILURE(limit_address_space(t.pid(), 0));
  t.resize(100, 99);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 1) << "died of signal " << t.exit_signal();
  EXPECT_EQ(t.screen(), "kringelbold: nicht genug Speicher für den Bildschirm");
  expect_terminal_given_back(t);
}

}  // namespace
