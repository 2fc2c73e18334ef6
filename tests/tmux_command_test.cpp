// The tmux command run from the program, with a stand-in for tmux first on
// PATH: its output when it succeeds, nothing when it fails, hangs or says
// too much; its arguments as given, no shell between; no terminal. And the
// monitor that runs it while plotting, on the pane the program is in.

#include "tmux/tmux_command.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tmux/pane_monitor.h"
#include "tmux_printed.h"

namespace {

using namespace std::chrono_literals;
using bgi::Clock;

class TmuxCommand : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kringelbold-tmux-command-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (folder_ + ":/usr/bin:/bin").c_str(), 1);
  }

  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(folder_);
  }

  // The stand-in: a shell script with `body`.
  void fake_tmux(const std::string& body) {
    std::ofstream(folder_ + "/tmux") << "#!/bin/sh\n" << body << "\n";
    ASSERT_EQ(chmod((folder_ + "/tmux").c_str(), 0755), 0);
  }

  std::optional<std::string> run(const std::vector<std::string>& arguments,
                                 Clock::duration limit = 5s) {
    return bgi::run_tmux(arguments, Clock::now() + limit);
  }

  std::string folder_, old_path_;
};

// All that can be read from `fd`, which it closes.
std::string read_all(int fd) {
  std::string all;
  char chunk[256];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, std::size_t(n));
  close(fd);
  return all;
}

TEST_F(TmuxCommand, GivesItsOutputWhenItSucceeds) {
  fake_tmux("printf '1\\t1\\n'");
  EXPECT_EQ(run({"display-message"}), "1\t1\n");
}

TEST_F(TmuxCommand, ItsArgumentsReachItAsTheyAreWithNoShellBetween) {
  fake_tmux("for a in \"$@\"; do printf '<%s>' \"$a\"; done");
  EXPECT_EQ(run({"-t", "%1", "#{a} $(touch x); b", ";", "*"}),
            "<-t><%1><#{a} $(touch x); b><;><*>");
  EXPECT_FALSE(std::filesystem::exists("x"));
}

// Run from a process whose controlling terminal is a pty, as the program's
// is, its errors going to the terminal as the program's do: the command
// gets a session of its own, with no terminal to open, /dev/null for
// input, and its errors go nowhere the user would see them.
TEST_F(TmuxCommand, HasNoTerminalNoInputAndShowsNoErrors) {
  fake_tmux(
      "echo 'no server running' >&2; "
      "if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi; cat; echo end");
  int results[2], errors[2];
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(errors), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int master = -1, slave = -1;
    if (setsid() < 0 || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
        ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(errors[1], 2) < 0)
      _exit(2);
    std::string said = run({}).value_or("failed");
    _exit(write(results[1], said.data(), said.size()) == ssize_t(said.size()) ? 0 : 3);
  }
  close(results[1]);
  close(errors[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_all(results[0]), "none\nend\n");
  EXPECT_EQ(read_all(errors[0]), "") << "its errors reached the program's";
}

// Whether the process `pid` has ended: gone, or a zombie nobody collected.
bool ended(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  std::size_t state = line.rfind(')');
  return state != std::string::npos && line.compare(state, 3, ") Z") == 0;
}

// A tmux that leaves something running, as a wrapper script might: it
// ends with the command, whether it holds the command's output (given up
// at the deadline) or not (the command succeeds).
TEST_F(TmuxCommand, LeavesNothingRunning) {
  for (const char* child : {"sleep 60", "sleep 60 >/dev/null 2>&1"}) {
    std::filesystem::remove(folder_ + "/child");
    fake_tmux(std::string(child) + " & echo $! >'" + folder_ + "/child'; echo said");
    run({}, 500ms);
    std::string pid;
    std::ifstream(folder_ + "/child") >> pid;
    ASSERT_FALSE(pid.empty()) << child;
    Clock::time_point deadline = Clock::now() + 10s;
    while (!ended(pid) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended(pid)) << "left running: " << child;
    if (!ended(pid)) kill(std::stoi(pid), SIGKILL);
  }
}

TEST_F(TmuxCommand, AFailureIsNotKnown) {
  for (const char* body : {"echo half; exit 1", "kill -9 $$", "echo; exec 1>&-; exit 3"}) {
    fake_tmux(body);
    EXPECT_EQ(run({}), std::nullopt) << body;
  }
  std::filesystem::remove(folder_ + "/tmux");
  setenv("PATH", folder_.c_str(), 1);  // no tmux anywhere
  EXPECT_EQ(run({}), std::nullopt);
}

TEST_F(TmuxCommand, OneThatHangsOrSaysTooMuchIsKilled) {
  fake_tmux("echo started; exec sleep 60");
  EXPECT_EQ(run({}, 200ms), std::nullopt);
  fake_tmux("exec yes");
  EXPECT_EQ(run({}), std::nullopt);
}

TEST_F(TmuxCommand, IsPolledWithoutWaiting) {
  fake_tmux("exec sleep 60");
  bgi::TmuxCommand command;
  ASSERT_TRUE(command.start({}, Clock::now() + 60s));
  EXPECT_FALSE(command.start({}, Clock::now() + 60s)) << "one at a time";
  EXPECT_EQ(command.poll(Clock::now()), std::nullopt);
  EXPECT_FALSE(command.done());
  EXPECT_EQ(command.poll(Clock::now() + 61s), std::nullopt) << "past its deadline";
  EXPECT_TRUE(command.done());
}

// The pane's state: a client shows the pane, or none does.
bgi::TmuxPaneState hidden_pane() {
  bgi::TmuxPaneState s = shown_pane();
  s.clients.clear();
  return s;
}

class PaneMonitor : public TmuxCommand {
 protected:
  // A stand-in that logs the pane it is asked about and prints `state`.
  void tmux_says(const bgi::TmuxPaneState& state) {
    fake_tmux("echo \"$4\" >>'" + folder_ + "/log'; printf '%s' '" + tmux_prints(state) + "'");
  }
  // The panes asked about so far, one a reading.
  std::vector<std::string> asked() const {
    std::ifstream log(folder_ + "/log");
    std::vector<std::string> panes;
    for (std::string line; std::getline(log, line);) panes.push_back(line);
    return panes;
  }
  // Calls the monitor as the loop does, until `readings` have started or
  // it says to draw anew; whether it did.
  bool watch(const bgi::TmuxPaneState& at_start, std::size_t readings) {
    bgi::PaneMonitor monitor("%7", at_start, Clock::now() - 1s);  // a reading is due
    Clock::time_point deadline = Clock::now() + 10s;
    while (asked().size() < readings && Clock::now() < deadline) {
      if (monitor.redraw_due(Clock::now())) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

TEST_F(PaneMonitor, SaysToDrawAnewWhenTmuxShowsThePaneAgain) {
  tmux_says(shown_pane());
  EXPECT_TRUE(watch(hidden_pane(), 3));
  ASSERT_FALSE(asked().empty());
  EXPECT_EQ(asked().front(), "%7");
}

// A reading that could not be started (the command missing for a moment,
// as under a process limit) is not known, and the next one is made.
TEST_F(PaneMonitor, AReadingThatCannotStartIsMadeAgain) {
  bgi::PaneMonitor monitor("%7", hidden_pane(), Clock::now() - 1s);  // a reading is due
  setenv("PATH", folder_.c_str(), 1);                                // no tmux anywhere
  EXPECT_FALSE(monitor.redraw_due(Clock::now()));
  tmux_says(shown_pane());  // and now one
  Clock::time_point deadline = Clock::now() + 10s;
  bool redrawn = false;
  while (!redrawn && Clock::now() < deadline) {
    redrawn = monitor.redraw_due(Clock::now());
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(redrawn) << "never read again";
}

TEST_F(PaneMonitor, SaysNothingWhileThePaneStaysShownOrCannotBeRead) {
  tmux_says(shown_pane());
  EXPECT_FALSE(watch(shown_pane(), 3));
  EXPECT_EQ(asked().size(), 3u) << "one reading at a time, each ended";
  fake_tmux("echo \"$4\" >>'" + folder_ + "/log'; exit 1");
  EXPECT_FALSE(watch(hidden_pane(), 6));
}

}  // namespace
