// Nothing breaks the terminal: suspend and resume, resizing, a terminal
// that reads slowly, and bad answers at every prompt.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "end_to_end_helpers.h"
#include "fixtures.h"
#include "process_status.h"
#include "pty_terminal.h"
#include "tty/sequences.h"

namespace {

using namespace std::chrono_literals;

// The program under the job shell, plotting the fixed point, stopped from
// outside like a job the shell stops (kill -TSTP); the shell says so.
// `job` is the program's process group.
void start_and_stop_from_outside(PtyTerminal& t, pid_t& job,
                                 const std::vector<std::string>& environment = {}) {
  t.start({JOB_SHELL, kBinary}, test_environment(environment));
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  job = ::tcgetpgrp(t.pty());
  ASSERT_GT(job, 0);
  ::kill(job, SIGTSTP);
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[stopped]") != std::string::npos; }))
      << t.screen();
}

// Suspended from outside like a job the shell stops (kill -TSTP), the
// program gives the terminal back to the shell, which can read a line; "fg"
// brings it back, redrawn.
TEST(Suspend, GivesTheTerminalBackAndRedrawsWhenContinued) {
  PtyTerminal t;
  pid_t job = 0;
  ASSERT_NO_FATAL_FAILURE(start_and_stop_from_outside(t, job));
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_TRUE(t.modes().c_lflag & ICANON) << "the shell reads lines";
  EXPECT_TRUE(t.modes().c_lflag & ECHO);

  t.type("fg\n");
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << "not redrawn\n" << t.screen();
  EXPECT_FALSE(t.cursor_visible());
  EXPECT_FALSE(t.modes().c_lflag & ICANON) << "raw again";
  t.type("q");
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[status 0]") != std::string::npos; }))
      << t.screen();
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_TRUE(t.modes().c_lflag & ICANON);
}

// The terminal takes raw mode at the start but not after a stop: "fg"
// ends the program with status 1 and the reason, the shell's terminal as
// the shell had it.
TEST(Suspend, RawModeRefusedAfterAStopEndsWithStatusOne) {
  PtyTerminal t;
  pid_t job = 0;
  ASSERT_NO_FATAL_FAILURE(
      start_and_stop_from_outside(t, job,
                                  {"LD_PRELOAD=" REFUSE_MODES, "REFUSE_MODES=raw_again",
                                   "ASAN_OPTIONS=verify_asan_link_order=0"}));
  termios shell = t.modes();
  t.type("fg\n");
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[status 1]") != std::string::npos; }))
      << t.screen();
  EXPECT_NE(t.screen().find("kringelbold: Terminal nimmt den Rohmodus nicht an\n[status 1]"),
            std::string::npos)
      << t.screen();
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_EQ(mode_differences(shell, t.modes()), "");
}

// kill %1 on the stopped program: the terminal now belongs to the shell,
// and the program dies of the signal without writing a byte to it.
TEST(Suspend, AStoppedJobKilledFromTheShellLeavesItsTerminalAlone) {
  PtyTerminal t;
  pid_t job = 0;
  ASSERT_NO_FATAL_FAILURE(start_and_stop_from_outside(t, job));
  t.settle(100ms);
  std::size_t written = t.output().size();
  std::string screen = t.screen();
  // What the shell's kill does to a stopped job: the signal, then SIGCONT.
  ::kill(-job, SIGTERM);
  ::kill(-job, SIGCONT);
  ASSERT_TRUE(t.wait_until([&] { return dead(job); }));
  t.settle(200ms);
  EXPECT_EQ(t.output().size(), written) << "wrote into the shell's terminal";
  EXPECT_EQ(t.screen(), screen);
  EXPECT_TRUE(t.modes().c_lflag & ICANON);
  t.type("fg\n");
  EXPECT_TRUE(t.wait_until([&] { return t.screen().find("[status 143]") != std::string::npos; }))
      << t.screen();
}

// Another process group takes the terminal while the program plots (the
// shell brings another job to the foreground); the program, killed then,
// dies of the signal without writing a byte or changing a mode.
TEST(Suspend, KilledWhileAnotherGroupOwnsTheTerminalLeavesItAlone) {
  PtyTerminal t;
  t.start({JOB_SHELL, kBinary}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  pid_t job = ::tcgetpgrp(t.pty());
  ASSERT_GT(job, 0);
  ::kill(t.pid(), SIGUSR1);
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[foreground]") != std::string::npos; }))
      << t.screen();
  ASSERT_NE(::tcgetpgrp(t.pty()), job);
  // Its next read of the terminal, now from the background, stops it
  // (SIGTTIN); the job shell says so.
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[stopped]") != std::string::npos; }))
      << t.screen();
  std::size_t written = t.output().size();
  termios modes = t.modes();
  ::kill(-job, SIGTERM);
  ::kill(-job, SIGCONT);
  ASSERT_TRUE(t.wait_until([&] { return dead(job); }));
  t.settle(200ms);
  EXPECT_EQ(t.output().substr(written), "") << "wrote into another group's terminal";
  EXPECT_EQ(mode_differences(modes, t.modes()), "");
}

// SIGCONT without a stop the program saw (kill -CONT, or after SIGSTOP):
// the plot is redrawn, and the end still gives back the text screen as it
// was, cursor shown, default colours.
TEST(Suspend, ContinuedWithoutAStopRedrawsAndEndsCleanly) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  for (int i = 0; i < 3; ++i) {
    ::kill(t.pid(), SIGCONT);
    t.settle(100ms);
    ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
    EXPECT_FALSE(t.cursor_visible());
  }
  EXPECT_EQ(count_dots(t), 1);
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_EQ(t.screen(), "");
  expect_terminal_given_back(t);
}

// Orphans of this process's children become its own while it lives, so
// that their end can be waited for.
class AdoptsOrphans {
 public:
  AdoptsOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptsOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  AdoptsOrphans(const AdoptsOrphans&) = delete;
  AdoptsOrphans& operator=(const AdoptsOrphans&) = delete;
};

// How a process ended, once it has: its wait status.
std::optional<int> end_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return status;
}

class Orphaned : public testing::TestWithParam<int> {};

// Started with SIGHUP ignored (nohup), stopped by the shell (SIGTSTP, which
// the program sees, or SIGSTOP, which it does not), and then its shell is
// killed while something keeps the terminal open: the kernel continues
// the orphaned plot, whose terminal no longer belongs to its session. It
// ends as when its terminal goes away, by SIGHUP, without a byte to the
// terminal, which has the modes it had before the program.
TEST_P(Orphaned, AStoppedPlotWhoseShellDiesEndsQuietly) {
  AdoptsOrphans adopts;
  PtyTerminal t;
  t.start({JOB_SHELL, "/bin/sh", "-c", "trap '' HUP; exec " + kBinary}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  pid_t job = ::tcgetpgrp(t.pty());  // the program's process group, and its pid
  ASSERT_GT(job, 0);
  ::kill(job, GetParam());
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[stopped]") != std::string::npos; }))
      << t.screen();
  t.settle(100ms);
  std::size_t written = t.output().size();
  ::kill(t.pid(), SIGKILL);
  std::optional<int> status;
  bool ended = t.wait_until([&] { return (status = end_of(job)).has_value(); });
  if (!ended) {  // it plots on: end it for the next test
    ::kill(job, SIGKILL);
    ::waitpid(job, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "the orphaned plot goes on";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP) << "status " << *status;
  t.settle(100ms);
  EXPECT_EQ(t.output().substr(written), "") << "wrote to a terminal its session has lost";
  EXPECT_EQ(mode_differences(t.modes_at_start(), t.modes()), "");
}

INSTANTIATE_TEST_SUITE_P(Suspend, Orphaned, testing::Values(SIGTSTP, SIGSTOP),
                         [](const testing::TestParamInfo<int>& test) {
                           return std::string(test.param == SIGTSTP ? "by_sigtstp" : "by_sigstop");
                         });

// A stop ignored by whoever started the program (a script's trap '' TSTP,
// run from a shell with job control) stays ignored: the plot goes on.
TEST(Suspend, AStopIgnoredAtTheStartStaysIgnored) {
  PtyTerminal t;
  t.start({JOB_SHELL, "/bin/sh", "-c", "trap '' TSTP; exec " + kBinary}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  ::kill(-::tcgetpgrp(t.pty()), SIGTSTP);
  // Redrawn after a resize: the stop, sent before, has been taken.
  std::size_t from = t.output().size();
  t.resize(25, 80);
  EXPECT_TRUE(t.wait_until([&] {
    return t.output().find("\x1b[2J", from) != std::string::npos && shows_fixed_point(t);
  })) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[status 0]") != std::string::npos; }))
      << t.screen();
}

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

// Whether, after offset `from` of the output, the screen was blanked for a
// redraw and a frame followed with its fence, which the terminal answers:
// then all of the redraw has come.
bool redrawn_since(const PtyTerminal& t, std::size_t from) {
  std::size_t blanked = t.output().find("\x1b[2J", from);
  return blanked != std::string::npos && t.output().find("\x1b[c", blanked) != std::string::npos;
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
  EXPECT_TRUE(t.output().ends_with("\x1b[?1049l\x1b[H\x1b[2J")) << "the restore came last";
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
  EXPECT_TRUE(t.output().ends_with("\x1b[?1049l\x1b[H\x1b[2J")) << "the restore came last";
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

// --- resource limits ------------------------------------------------------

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

// --- bad answers at every prompt -----------------------------------------

struct Bad {
  const char* name;
  std::string text;             // typed instead of the answer ("" with end: input ends)
  std::optional<double> value;  // what it reads as
  bool stops;                   // whether it stops every later read
  bool end = false;
};

const Bad kBad[] = {
    {"letter", "x", std::nullopt, true},
    {"decimal_comma", "1,5", 1.0, true},
    {"minus_alone", "-", std::nullopt, true},
    {"plus_alone", "+", std::nullopt, true},
    {"exponent_without_digits", "1e", 1.0, true},
    {"overflow", "1e999", kInf, false},
    {"minus_zero", "-0", -0.0, false},
    {"hexadecimal", "0x10", 0.0, true},
    {"plus_inf", "+INF", kInf, false},
    {"minus_nan", "-NAN", -kNaN, false},
    {"lowercase_inf", "inf", std::nullopt, true},
    {"digits_100000", std::string(100000, '7'), kInf, false},
    {"not_text", "\xff\xfe\x01\x80", std::nullopt, true},
    {"end_of_input", "", std::nullopt, true, true},
};

// The good answers: the fixed point (1, 1) of a = 1, b = 1 in [0, 2]^2.
const double kGood[8] = {1, 1, 1, 1, 0, 2, 0, 2};

enum class End { empty_window, overflow, key };

// Whether the orbit of the eight answers `v` leaves the disc within
// `passes` passes, as the reference orbit program says.
bool leaves_the_disc(const double (&v)[8], long passes) {
  std::string command = REFERENCE_ORBIT;
  char number[64];
  for (double value : v) {
    std::snprintf(number, sizeof number, " %a", value);  // exact, and strtod reads it back
    command += number;
  }
  command += " 3x3 " + std::to_string(passes);
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  EXPECT_NE(out.find(" escaped="), std::string::npos) << command << " wrote " << out;
  return out.find(" escaped=1") != std::string::npos;
}

// How the run ends with `bad` at prompt `k`: the variables as the reads
// leave them (a failed read leaves 0), then the window test and the orbit.
End expected_end(const Bad& bad, int k) {
  double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    if (i < k) v[i] = kGood[i];
    if (i == k && bad.value) v[i] = *bad.value;
    if (i > k && !bad.stops) v[i] = kGood[i];
  }
  if (!(v[5] - v[4] > 0) || !(v[7] - v[6] > 0)) return End::empty_window;
  return leaves_the_disc(v, 100000) ? End::overflow : End::key;
}

class BadAnswer : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(BadAnswer, EndsAsTheDialogueSaysAndGivesTheTerminalBack) {
  auto [bad_index, k] = GetParam();
  const Bad& bad = kBad[bad_index];
  std::string input;
  for (int i = 0; i < 8; ++i) {
    if (i == k && bad.end) break;
    input += (i == k ? bad.text : (std::ostringstream() << kGood[i]).str()) + "\n";
  }
  char path[] = "/tmp/kringelbold-answers-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, input.data(), input.size()), ssize_t(input.size()));
  ::close(fd);

  PtyTerminal t;
  t.start({"/bin/sh", "-c", kBinary + " < " + path}, test_environment());
  End end = expected_end(bad, k);
  if (end == End::key) {
    ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen(); })) << t.screen();
    t.type("q");
  }
  ASSERT_TRUE(t.wait_exit()) << "hangs";
  ::unlink(path);
  switch (end) {
    case End::empty_window:
      EXPECT_EQ(t.exit_status(), 2);
      EXPECT_NE(t.output().find("kringelbold: Das Fenster ist leer: "), std::string::npos);
      EXPECT_EQ(t.output().find("\x1b[?1049h"), std::string::npos) << "no graphics";
      EXPECT_EQ(t.line(0), "Kringelbold-Abbildung");
      break;
    case End::overflow:
      EXPECT_EQ(t.exit_status(), 0);
      EXPECT_EQ(t.screen(), "Überlauf!");
      break;
    case End::key:
      EXPECT_EQ(t.exit_status(), 0);
      EXPECT_EQ(t.screen(), "");
      break;
  }
  // All eight prompts were shown, in order, whatever the answers.
  std::size_t at = 0;
  for (const std::string& prompt : kPrompts) {
    at = t.output().find(prompt, at);
    ASSERT_NE(at, std::string::npos) << prompt;
  }
  expect_terminal_given_back(t);
}

INSTANTIATE_TEST_SUITE_P(EveryPrompt, BadAnswer,
                         testing::Combine(testing::Range(0, int(std::size(kBad))),
                                          testing::Range(0, 8)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& test) {
                           return std::string(kBad[std::get<0>(test.param)].name) + "_at_prompt_" +
                                  std::to_string(std::get<1>(test.param) + 1);
                         });

}  // namespace

namespace {

// A terminal that takes raw mode but refuses its old modes back: the end
// still leaves the graphics screen, and the user is told why the terminal
// stays raw, with status 1.
TEST(RefusedModes, AreReportedWhenTheTerminalIsGivenBack) {
  PtyTerminal t;
  std::vector<std::string> env =
      test_environment({"LD_PRELOAD=" REFUSE_MODES, "REFUSE_MODES=cooked"});
#ifdef KRINGELBOLD_SANITIZED
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");  // the preload comes first
#endif
  t.start({kBinary}, env);
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 1);
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_EQ(t.screen(), "kringelbold: Terminal nimmt seine alten Einstellungen nicht wieder an");
}

}  // namespace
