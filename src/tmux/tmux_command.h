// The tmux command, run from the program to ask the tmux server what it
// cannot safely ask through the terminal. It runs without a shell (its
// arguments go to it as they are), in a session of its own with no
// access to the terminal (its input and errors /dev/null, its output a
// pipe), and for a bounded time; any failure means "not known". Whatever
// it started ends with it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tty/clock.h"

namespace bgi {

class TmuxCommand {
 public:
  TmuxCommand() = default;
  TmuxCommand(const TmuxCommand&) = delete;
  TmuxCommand& operator=(const TmuxCommand&) = delete;
  // A command still running is killed.
  ~TmuxCommand() { stop(); }

  // Starts `tmux` (found on PATH) with `arguments`, to be given up on at
  // `deadline`. False when it cannot be started, or one still runs.
  bool start(const std::vector<std::string>& arguments, Clock::time_point deadline);
  bool running() const { return pid_ > 0; }

  // Without waiting: once the command has ended, its whole output if it
  // succeeded, else (or past the deadline, when it is killed) an empty
  // optional with done() true. While it runs: an empty optional.
  std::optional<std::string> poll(Clock::time_point now);
  bool done() const { return pid_ <= 0; }

  // Waits up to `most_ms` for the command to write or end.
  void wait(int most_ms);

  // Kills a command still running, and whatever it started that still
  // runs, and forgets it.
  void stop();

 private:
  bool read_output();
  std::optional<std::string> finish(bool succeeded);

  pid_t pid_ = -1;
  int output_fd_ = -1;
  bool output_ended_ = false;
  Clock::time_point deadline_;
  std::string output_;
};

// Runs tmux with `arguments` and waits for it until `deadline`: its output
// if it succeeded in time.
std::optional<std::string> run_tmux(const std::vector<std::string>& arguments,
                                    Clock::time_point deadline);

}  // namespace bgi
