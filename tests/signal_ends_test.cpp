// Signals during a plot: those that end a process end it, with the terminal
// given back first; those ignored at the start or by default end nothing.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "end_to_end_helpers.h"
#include "pty_terminal.h"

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
