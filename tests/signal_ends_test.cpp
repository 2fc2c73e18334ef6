// Signals during a plot: those that end a process end it, with the terminal
// given back first; those ignored at the start or by default end nothing.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "end_to_end_helpers.h"
#include "fixtures.h"
#include "pty_terminal.h"
#include "tty/sequences.h"

namespace {

class SignalDuringPlot : public testing::TestWithParam<int> {};

TEST_P(SignalDuringPlot, GivesTheTerminalBackAndDiesOfIt) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kLongOrbit);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen(); }));
  t.settle(std::chrono::milliseconds(100));
  ::kill(t.pid(), GetParam());
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_signal(), GetParam());
  expect_terminal_given_back(t);
}

// Every signal whose default action ends a process: all standard ones but
// those ignored or stopping by default (and SIGKILL), and every real-time
// signal an application may use.
std::vector<int> signals_that_end_a_process() {
  std::vector<int> all = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                          SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                          SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                          SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) all.push_back(s);
  return all;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SignalDuringPlot,
                         testing::ValuesIn(signals_that_end_a_process()),
                         [](const testing::TestParamInfo<int>& test) {
                           if (test.param >= SIGRTMIN)
                             return "RTMIN_plus_" + std::to_string(test.param - SIGRTMIN);
                           return std::string(sigabbrev_np(test.param));
                         });

// The program a shell started, by the shell's pid; -1 while there is none.
pid_t child_of(pid_t shell) {
  std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                         "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

// A fatal signal while a frame's fence is unanswered by a terminal that
// answers late, as over a slow link: the handler reads the answer, still
// raw, before it gives the terminal back, so none of it reaches the shell.
TEST(Graphics, ASignalReadsTheAnswerStillOwedBeforeItDies) {
  const std::string da1 = "\x1b[?62;c";
  PtyTerminal t;
  t.answer_queries(false);
  t.start({"/bin/sh", "-c", kBinary + kThenShowRest}, test_environment());
  answer(t, kFixedPoint);
  auto asked = [&](std::size_t times) {
    return t.wait_until([&] { return count(t.output(), bgi::kDeviceAttributesQuery) >= times; });
  };
  // The detection's two rounds answered at once: the frames are fenced.
  for (std::size_t round = 1; round <= 2; ++round) {
    ASSERT_TRUE(asked(round));
    t.type(da1);
  }
  ASSERT_TRUE(asked(3)) << "no fenced frame";
  pid_t program = child_of(t.pid());
  ASSERT_GT(program, 0);
  ::kill(program, SIGTERM);
  t.settle(std::chrono::milliseconds(50));  // the answer's delay on the link
  t.type(da1);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.line(t.cursor().row), "status=143 rest<>") << t.screen();
}

// nohup, or a shell's trap '' INT: what the caller ignores ends nothing.
// A crash still kills, and still gives the terminal back first.
TEST(Graphics, ASignalIgnoredAtTheStartStaysIgnored) {
  for (int crash : {SIGSEGV, SIGABRT}) {
    PtyTerminal t;
    t.start({"/bin/sh", "-c", "trap '' HUP INT SEGV ABRT; exec " + kBinary}, test_environment());
    answer(t, kFixedPoint);
    ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
    for (int s : {SIGINT, SIGHUP}) ::kill(t.pid(), s);
    EXPECT_TRUE(redrawn_after_a_resize(t)) << "ended by an ignored signal";
    ::kill(t.pid(), crash);
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_signal(), crash);
    expect_terminal_given_back(t);
  }
}

// Signals whose default is to be ignored end nothing either.
TEST(Graphics, ASignalIgnoredByDefaultEndsNothing) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  for (int s : {SIGCHLD, SIGURG}) ::kill(t.pid(), s);
  EXPECT_TRUE(redrawn_after_a_resize(t)) << "ended by a signal ignored by default";
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  expect_terminal_given_back(t);
}

}  // namespace
