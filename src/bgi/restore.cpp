/*
 * Puts the terminal back in order when a fatal signal ends the process, and turns resize, suspend
 * and continue signals into flags for ordinary code to act on. arm_restore fills the shared plan
 * and then installs the handlers; on_fatal_signal works from that plan and replies_awaited, and
 * disarm_restore reinstates the earlier handlers. raise_default lets a signal take its default
 * effect while the handlers stay armed.
 */
#include "bgi/restore.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "bgi/output_queue.h"

namespace bgi {

volatile std::sig_atomic_t resize_pending = 0;
volatile std::sig_atomic_t suspend_pending = 0;
volatile std::sig_atomic_t continue_pending = 0;
volatile std::sig_atomic_t replies_awaited = 0;

namespace {

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE,
                                 SIGSEGV, SIGBUS, SIGFPE, SIGILL,  SIGABRT};
constexpr int kFlagSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};
// The saved actions stand in this order, fatal signals first: arm_restore and disarm_restore must
// walk both lists alike, or a signal would get another's old action back.
constexpr int kSignalCount = std::size(kFatalSignals) + std::size(kFlagSignals);

// Everything the handler needs, prepared beforehand: it may only call
// async-signal-safe functions.
struct RestorePlan {
  int fd = -1;
  termios mode{};
  char before[128]{};
  std::size_t before_length = 0;
  char after[128]{};
  std::size_t after_length = 0;
};
RestorePlan plan;
struct sigaction previous[kSignalCount];
bool armed = false;

void write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n <= 0) return;  // nothing more can be done from here
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

long long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Reads input until the DA1 answers still owed have come (an answer is
// ESC [ ? parameters c), or for at most 200 ms; what else came is lost
// with the process anyway.
void swallow_owed_replies(int fd) {
  // state tells how much of ESC [ ? has matched and carries over between reads, so an answer split
  // across chunks still counts. ESC [ ? 62;4 c goes through 1, 2 and 3, stays at 3 for the digits
  // and lowers owed at the c.
  int owed = replies_awaited, state = 0;
  long long deadline = now_ms() + 200;
  char chunk[256];
  while (owed > 0) {
    long long left = deadline - now_ms();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      char c = chunk[i];
      if (c == '\x1b')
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

void on_fatal_signal(int signal_number) {
  // A terminal that takes nothing must not keep the process alive.
  ::alarm(2);
  // With O_NONBLOCK set, a full terminal buffer would make write return -1, and write_all would
  // drop the rest of the restore strings.
  int flags = ::fcntl(plan.fd, F_GETFL);
  if (flags >= 0) ::fcntl(plan.fd, F_SETFL, flags & ~O_NONBLOCK);
  write_all(plan.fd, kCancelSequence.data(), kCancelSequence.size());
  write_all(plan.fd, plan.before, plan.before_length);
  swallow_owed_replies(plan.fd);  // still raw: nothing is echoed
  ::tcsetattr(plan.fd, TCSANOW, &plan.mode);
  write_all(plan.fd, plan.after, plan.after_length);
  // The signal is blocked while its handler runs, so the raise takes effect on return and the
  // process ends with that signal's own status.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void on_flag_signal(int signal_number) {
  if (signal_number == SIGWINCH) resize_pending = 1;
  if (signal_number == SIGTSTP) suspend_pending = 1;
  if (signal_number == SIGCONT) continue_pending = 1;
}

std::size_t copy_into(char* to, std::size_t capacity, std::string_view from) {
  std::size_t n = std::min(capacity, from.size());
  std::memcpy(to, from.data(), n);
  return n;
}

void install(int signal_number, void (*handler)(int), struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  // Other signals wait while a handler runs, so a SIGHUP during SIGTERM cannot start a second
  // restore in the middle of the first.
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, old);
}

}  // namespace

void arm_restore(int fd, const termios& mode, std::string_view before_mode,
                 std::string_view after_mode) {
  plan.fd = fd;
  plan.mode = mode;
  plan.before_length = copy_into(plan.before, sizeof plan.before, before_mode);
  plan.after_length = copy_into(plan.after, sizeof plan.after, after_mode);
  // Arming again just refreshes the plan. Installing twice would store our own handlers in
  // previous, and disarm_restore could no longer bring back the earlier ones.
  if (armed) return;
  int k = 0;
  for (int s : kFatalSignals) install(s, on_fatal_signal, &previous[k++]);
  for (int s : kFlagSignals) install(s, on_flag_signal, &previous[k++]);
  armed = true;
}

void disarm_restore() {
  if (!armed) return;
  int k = 0;
  for (int s : kFatalSignals) sigaction(s, &previous[k++], nullptr);
  for (int s : kFlagSignals) sigaction(s, &previous[k++], nullptr);
  armed = false;
}

void raise_default(int signal_number) {
  struct sigaction own {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(signal_number, &dfl, &own);
  sigset_t just_this, old_mask;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  // Were the signal blocked, raise would leave it pending until our handler is back. Unblocked, a
  // SIGTSTP stops the process inside raise, and the lines below run once it continues.
  sigprocmask(SIG_UNBLOCK, &just_this, &old_mask);
  std::raise(signal_number);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(signal_number, &own, nullptr);
}

}  // namespace bgi
