/*
 * Drives a terminal through one non-blocking descriptor, so reads and writes return at once and
 * waiting is left to separate poll calls. The modes saved on entering raw input are the basis for
 * both restoring them and going raw again, so entering has to come first. Interrupted calls are
 * retried here, which leaves callers to tell only progress, nothing for now, and a terminal that
 * is gone.
 */
#include "tty/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tty/clock.h"

namespace bgi {

namespace {

termios raw_from(termios mode) {
  // Output flags stay as they were, so newline translation on output does not change.
  mode.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int n = ::poll(&p, 1, timeout_ms);
    // Also true for a hangup or error, which the next read or write then reports.
    if (n >= 0 || errno != EINTR) return n > 0;
    // A signal cut the wait short: only what is left of it remains.
    if (timeout_ms > 0) timeout_ms = milliseconds_until(deadline);
  }
}

}  // namespace

Terminal* Terminal::controlling() {
  static Terminal* terminal = [] {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // A failed open is remembered too: later calls return nullptr without trying again.
    return fd < 0 ? nullptr : new Terminal(fd);
  }();
  return terminal;
}

bool Terminal::controls_session() const {
  pid_t session = ::tcgetsid(fd_);
  return session >= 0 && session == ::getsid(0);
}

bool Terminal::size(TerminalSize& size) const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  size.columns = ws.ws_col;
  size.rows = ws.ws_row;
  size.width_px = ws.ws_xpixel;
  size.height_px = ws.ws_ypixel;
  return true;
}

bool Terminal::enter_raw() {
  if (::tcgetattr(fd_, &saved_) != 0) return false;
  termios raw = raw_from(saved_);
  // TCSANOW, not TCSAFLUSH: keys typed ahead are kept.
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) return false;
  raw_ = true;
  return true;
}

bool Terminal::reenter_raw() {
  if (!raw_) return true;
  termios raw = raw_from(saved_);
  return ::tcsetattr(fd_, TCSANOW, &raw) == 0;
}

bool Terminal::restore_mode() {
  if (!raw_) return true;
  // Cleared before the attempt, so after a refusal a second call returns true without trying
  // again.
  raw_ = false;
  return ::tcsetattr(fd_, TCSANOW, &saved_) == 0;
}

bool Terminal::read_available(std::string& into) {
  char chunk[512];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of file or an error: the terminal is gone
  }
}

bool Terminal::wait_readable(int timeout_ms) const {
  return wait_for(fd_, POLLIN, timeout_ms);
}

bool Terminal::wait_writable(int timeout_ms) const {
  return wait_for(fd_, POLLOUT, timeout_ms);
}

long Terminal::write_some(const char* bytes, std::size_t count) {
  for (;;) {
    ssize_t n = ::write(fd_, bytes, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // Distinct from -1, so a full terminal buffer is not taken for a lost terminal.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

}  // namespace bgi
