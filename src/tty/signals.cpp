#include "tty/signals.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string_view>

#include "tty/sequences.h"

namespace bgi {

namespace {

// Set by on_flag_signal, taken by take_resize and the others. Lock-free
// atomics are safe in a signal handler, and the exchange that takes one
// loses no signal that comes at the same moment.
std::atomic<bool> resize_pending{false};
std::atomic<bool> suspend_pending{false};
std::atomic<bool> continue_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

std::atomic<int> owed_replies{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// Signals whose handler only notes them, for the plotting loop to act on.
bool is_flag_signal(int s) {
  return s == SIGWINCH || s == SIGTSTP || s == SIGCONT;
}

// The first real-time signal of the kernel; glibc keeps those below
// SIGRTMIN for its own threads.
#ifdef __SIGRTMIN
constexpr int kFirstRealTime = __SIGRTMIN;
#else
constexpr int kFirstRealTime = 32;
#endif

// Whether the signal's default action ends the process (with or without a
// core file): all but those ignored or stopping by default. SIGKILL and
// SIGSTOP cannot be caught.
bool ends_process(int s) {
  switch (s) {
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGSTOP:
    case SIGKILL:
      return false;
    default:
      return s < kFirstRealTime || (s >= SIGRTMIN && s <= SIGRTMAX);
  }
}

// Everything the handler needs, prepared beforehand: it may only call
// async-signal-safe functions. The bytes it writes are the constants the
// session's own end writes, so there is nothing to copy or to cut short.
struct RestorePlan {
  int fd = -1;
  termios mode{};
};
RestorePlan plan;
struct sigaction previous[NSIG];
bool caught[NSIG];
bool armed = false;

// A terminal that takes nothing must not keep a dying process alive: the
// handler writes what the terminal takes within this time, then goes on.
constexpr long kWriteBudgetMs = 500;

// The clock's reading in milliseconds, as clock.h's Clock reads it but
// async-signal-safe.
long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Writes without blocking (the terminal is non-blocking) and waits for it
// only until `deadline`. False when not all of it went.
bool write_until(std::string_view bytes, long deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::write(plan.fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    long left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p{plan.fd, POLLOUT, 0};
    ::poll(&p, 1, int(left));
  }
  return true;
}

// Reads input until the DA1 answers still owed have come (an answer is
// CSI ? parameters c, CSI being ESC [ or the C1 control 0x9B, which may
// come UTF-8-encoded as 0xC2 0x9B), or for at most 200 ms; what else came
// is lost with the process anyway.
void swallow_owed_replies(int fd) {
  int owed = owed_replies.load(), state = 0;
  long deadline = now_ms() + 200;
  char chunk[256];
  while (owed > 0) {
    long left = deadline - now_ms();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      char c = chunk[i];
      if (c == '\x9b')
        state = 2;
      else if (c == '\x1b')
        state = 1;
      else if (state == 1)
        state = c == '[' ? 2 : 0;
      else if (state == 2)
        state = c == '?' ? 3 : 0;
      else if (state == 3 && c == 'c')
        state = 0, --owed;
      else if (state == 3 && !((c >= '0' && c <= '9') || c == ';'))
        state = 0;
    }
  }
}

void restore_terminal() {
  long deadline = now_ms() + kWriteBudgetMs;
  // The frames the terminal has not read are worth nothing now, and a
  // terminal that has stopped reading would otherwise never get the
  // restore behind them; the cancel closes whatever the cut left open.
  ::tcflush(plan.fd, TCOFLUSH);
  bool through = write_until(kCancel, deadline) && write_until(kBeforeModes, deadline);
  swallow_owed_replies(plan.fd);  // still raw: nothing is echoed
  ::tcsetattr(plan.fd, TCSANOW, &plan.mode);
  if (through) write_until(kAfterModes, deadline);
}

void on_fatal_signal(int signal_number) {
  // The signal raised below is blocked until this returns, to the code it
  // interrupted, whose errno must be as it was.
  int interrupted_errno = errno;
  // Only while the terminal is ours: once the shell has put another job in
  // the foreground (this one stopped, or sent to the background), the
  // bytes and modes would land in that job's screen.
  if (::tcgetpgrp(plan.fd) == ::getpgrp()) restore_terminal();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  errno = interrupted_errno;
}

void on_flag_signal(int signal_number) {
  if (signal_number == SIGWINCH) resize_pending = true;
  if (signal_number == SIGTSTP) suspend_pending = true;
  if (signal_number == SIGCONT) continue_pending = true;
}

void install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  caught[signal_number] = sigaction(signal_number, &action, &previous[signal_number]) == 0;
}

bool ignored(int signal_number) {
  struct sigaction now {};
  // One the kernel does not let us read cannot be caught either.
  if (sigaction(signal_number, nullptr, &now) != 0) return false;
  return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN;
}

// A crash kills whether or not its signal is ignored (and abort() makes
// sure of it), so these are caught in any case.
bool is_crash_signal(int s) {
  return s == SIGSEGV || s == SIGBUS || s == SIGFPE || s == SIGILL || s == SIGTRAP || s == SIGSYS ||
         s == SIGABRT;
}

}  // namespace

void arm_restore(int fd, const termios& mode) {
  plan.fd = fd;
  plan.mode = mode;
  if (armed) return;
  for (int s = 1; s < NSIG; ++s) {
    if (is_flag_signal(s)) {
      // One ignored by whoever started us (a shell without job control)
      // stays so; resizes and continues are always noted.
      if (s != SIGTSTP || !ignored(s)) install(s, on_flag_signal);
    } else if (ends_process(s) && (is_crash_signal(s) || !ignored(s))) {
      install(s, on_fatal_signal);  // one ignored (nohup, SIGPIPE) ends nothing
    }
  }
  armed = true;
}

void disarm_restore() {
  if (!armed) return;
  for (int s = 1; s < NSIG; ++s) {
    // Cannot fail: the kernel gave us this very action for this signal.
    if (caught[s]) (void)sigaction(s, &previous[s], nullptr);
    caught[s] = false;
  }
  armed = false;
}

bool take_resize() {
  return resize_pending.exchange(false);
}

bool take_suspend() {
  return suspend_pending.exchange(false);
}

bool take_continue() {
  return continue_pending.exchange(false);
}

void tell_replies_awaited(int count) {
  owed_replies.store(count);
}

int replies_awaited() {
  return owed_replies.load();
}

void raise_default(int signal_number) {
  struct sigaction own {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Raised while our handler still has it, it would not take its default
  // action.
  if (sigaction(signal_number, &dfl, &own) != 0) return;
  sigset_t just_this, old_mask;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  // None of these can fail: a valid signal and a valid `how`; the action put
  // back is the one just taken.
  (void)sigprocmask(SIG_UNBLOCK, &just_this, &old_mask);
  std::raise(signal_number);
  (void)sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  (void)sigaction(signal_number, &own, nullptr);
}

}  // namespace bgi
