// Suspend and continue: the terminal given back to the shell while the
// program is stopped, redrawn when it continues, left alone once another
// process group or no session owns it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

  std::size_t stopped = t.output().size();
  t.type("fg\n");
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << "not redrawn\n" << t.screen();
  EXPECT_FALSE(t.cursor_visible());
  EXPECT_FALSE(t.modes().c_lflag & ICANON) << "raw again";
  // From the shell's screen: leaving the alternate screen there would
  // restore a cursor nobody saved.
  EXPECT_EQ(t.output().find(bgi::kLeaveAlternateScreen, stopped), std::string::npos);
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
  EXPECT_TRUE(redrawn_after_a_resize(t)) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[status 0]") != std::string::npos; }))
      << t.screen();
}

}  // namespace
