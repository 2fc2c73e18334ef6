#include "tmux/tmux_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace bgi {

namespace {

// More than any server's answer to our questions: a command that writes
// more is not the one we asked.
constexpr std::size_t kMostOutput = 64 * 1024;

// The child's start: its own session (no controlling terminal), its
// signals as a new program's, its output into `output`, the rest away.
bool spawn(const std::vector<std::string>& arguments, int output, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  sigset_t none, handled;
  sigemptyset(&none);
  sigfillset(&handled);
  sigdelset(&handled, SIGKILL);
  sigdelset(&handled, SIGSTOP);
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, output, 1) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &handled) == 0;
  std::vector<char*> argv;
  static char name[] = "tmux";
  argv.push_back(name);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  bool started =
      ready && posix_spawnp(&pid, "tmux", &actions, &attributes, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return started;
}

// Kills the command and all it started: its session's one process group,
// whose id is the command's own, then collects the command. Until it is
// collected that id can name no other group.
void end_group(pid_t leader) {
  ::kill(-leader, SIGKILL);
  while (::waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool TmuxCommand::start(const std::vector<std::string>& arguments, Clock::time_point deadline) {
  if (running()) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = -1;
  bool started = spawn(arguments, fds[1], pid);
  ::close(fds[1]);
  if (!started || ::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
    ::close(fds[0]);
    if (started) end_group(pid);
    return false;
  }
  pid_ = pid;
  output_fd_ = fds[0];
  output_ended_ = false;
  deadline_ = deadline;
  output_.clear();
  return true;
}

// False when the output grew beyond what is believable.
bool TmuxCommand::read_output() {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, std::size_t(n));
      if (output_.size() > kMostOutput) return false;
      continue;
    }
    if (n == 0) output_ended_ = true;
    if (n < 0 && errno == EINTR) continue;
    return true;
  }
}

std::optional<std::string> TmuxCommand::poll(Clock::time_point now) {
  if (!running()) return std::nullopt;
  if (!read_output() || now >= deadline_) return finish(false);
  if (!output_ended_) return std::nullopt;
  // Looked at, not collected: stop() ends what it left running first.
  siginfo_t ended{};
  if (::waitid(P_PID, id_t(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0) return finish(false);
  if (ended.si_pid == 0) return std::nullopt;
  return finish(ended.si_code == CLD_EXITED && ended.si_status == 0);
}

std::optional<std::string> TmuxCommand::finish(bool succeeded) {
  stop();
  if (!succeeded) return std::nullopt;
  return std::move(output_);
}

void TmuxCommand::wait(int most_ms) {
  if (!running()) return;
  if (output_ended_) {
    // Only its exit is awaited, which is not a readable event.
    ::usleep(1000);
    return;
  }
  pollfd readable{output_fd_, POLLIN, 0};
  ::poll(&readable, 1, std::max(most_ms, 0));
}

void TmuxCommand::stop() {
  if (pid_ > 0) end_group(pid_);
  pid_ = -1;
  if (output_fd_ >= 0) ::close(output_fd_);
  output_fd_ = -1;
}

std::optional<std::string> run_tmux(const std::vector<std::string>& arguments,
                                    Clock::time_point deadline) {
  TmuxCommand command;
  if (!command.start(arguments, deadline)) return std::nullopt;
  for (;;) {
    std::optional<std::string> output = command.poll(Clock::now());
    if (output || command.done()) return output;
    command.wait(milliseconds_until(deadline));
  }
}

}  // namespace bgi
