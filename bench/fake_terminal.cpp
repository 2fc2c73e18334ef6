#include "fake_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

FakeTerminal::FakeTerminal(bool make_controlling) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  if (make_controlling) {
    slave_ = ::open(ptsname(master_), O_RDWR);  // without O_NOCTTY: it becomes ours
    if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    ::ioctl(slave_, TIOCSCTTY, 0);
  }
  reader_ = std::thread([this] { run(); });
}

FakeTerminal::~FakeTerminal() {
  stop_ = true;
  reader_.join();
  if (slave_ >= 0) ::close(slave_);
  ::close(master_);
}

void FakeTerminal::configure(int columns, int rows, int cell_width, int cell_height,
                             Profile profile) {
  std::lock_guard<std::mutex> guard(lock_);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  width_px_ = columns * cell_width;
  height_px_ = rows * cell_height;
  ws.ws_xpixel = static_cast<unsigned short>(width_px_ > 65535 ? 0 : width_px_);
  ws.ws_ypixel = static_cast<unsigned short>(height_px_ > 65535 ? 0 : height_px_);
  ::ioctl(master_, TIOCSWINSZ, &ws);
  profile_ = profile;
}

void FakeTerminal::press_key_after(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(lock_);
  key_pending_ = true;
  key_at_ = std::chrono::steady_clock::now() + delay;
}

void FakeTerminal::watch_for(const std::string& pattern) {
  std::lock_guard<std::mutex> guard(lock_);
  pattern_ = pattern;
  recent_.clear();
  seen_ = false;
}

bool FakeTerminal::seen(std::chrono::steady_clock::time_point& when) {
  std::lock_guard<std::mutex> guard(lock_);
  when = seen_at_;
  return seen_;
}

// Answers each DA1 query once: only a query that ends in the new bytes.
void FakeTerminal::answer(const std::string& recent, std::size_t new_from) {
  if (recent.find("\x1b[c", new_from >= 2 ? new_from - 2 : 0) == std::string::npos) return;
  std::string reply;
  if (profile_ == Profile::kitty) reply += "\x1b_Gi=4242;OK\x1b\\";
  if (profile_ == Profile::sixel)
    reply += "\x1b[?2;0;" + std::to_string(width_px_) + ';' + std::to_string(height_px_) + 'S';
  reply += profile_ == Profile::sixel ? "\x1b[?62;4c" : "\x1b[?62;c";
  ssize_t ignored = ::write(master_, reply.data(), reply.size());
  (void)ignored;
}

void FakeTerminal::run() {
  char buffer[1 << 16];
  std::string tail;  // the last few bytes, for patterns split across reads
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    int ready = ::poll(&p, 1, 1);
    std::lock_guard<std::mutex> guard(lock_);
    if (key_pending_ && std::chrono::steady_clock::now() >= key_at_) {
      key_pending_ = false;
      ssize_t ignored = ::write(master_, "q", 1);
      (void)ignored;
    }
    if (ready <= 0 || !(p.revents & POLLIN)) continue;
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;
    bytes_ += static_cast<unsigned long long>(n);
    std::string recent = tail + std::string(buffer, static_cast<std::size_t>(n));
    answer(recent, tail.size());
    if (!pattern_.empty() && !seen_) {
      recent_ += recent.substr(tail.size());
      if (recent_.find(pattern_) != std::string::npos) {
        seen_ = true;
        seen_at_ = std::chrono::steady_clock::now();
      }
      if (recent_.size() > 4096) recent_.erase(0, recent_.size() - 64);
    }
    tail = recent.substr(recent.size() > 8 ? recent.size() - 8 : 0);
  }
}
