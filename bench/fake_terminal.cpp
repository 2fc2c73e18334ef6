#include "fake_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 1 << 16;
// Recorded bytes go into blocks this large, so that recording never moves
// what it holds (which would stall the reader).
constexpr std::size_t kBlockSize = std::size_t{16} << 20;
// A slow reader reads at most this many bytes at once, like a terminal
// with a small input buffer, and waits until it may read this many
// unless fewer are waiting.
constexpr double kBurst = 4096;
constexpr double kLeast = 1024;

}  // namespace

FakeTerminal::FakeTerminal(bool make_controlling) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  if (make_controlling) {
    slave_ = ::open(ptsname(master_), O_RDWR);  // without O_NOCTTY: it becomes ours
    if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    ::ioctl(slave_, TIOCSCTTY, 0);
  }
  // Started last: the thread uses master_ at once, and the throws above must come while no thread
  // is running, since destroying a joinable std::thread ends the process.
  reader_ = std::thread([this] { run(); });
}

FakeTerminal::~FakeTerminal() {
  // The reader notices this within about a millisecond, as its poll times out; the descriptors are
  // closed only after the join, when it no longer uses them.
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
  // The kernel's fields hold 16 bits, so a larger size is reported as 0, not wrapped; the sixel
  // reply still gives the full width_px_ and height_px_.
  ws.ws_xpixel = static_cast<unsigned short>(width_px_ > 65535 ? 0 : width_px_);
  ws.ws_ypixel = static_cast<unsigned short>(height_px_ > 65535 ? 0 : height_px_);
  ::ioctl(master_, TIOCSWINSZ, &ws);
  profile_ = profile;
}

void FakeTerminal::press_key_after(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(lock_);
  key_pending_ = true;
  key_at_ = Clock::now() + delay;
}

Clock::time_point FakeTerminal::key_pressed_at() {
  std::lock_guard<std::mutex> guard(lock_);
  return key_pressed_at_;
}

void FakeTerminal::watch_for(const std::string& pattern) {
  std::lock_guard<std::mutex> guard(lock_);
  pattern_ = pattern;
  // Dropping the earlier bytes means a match must lie wholly in what is read after this call.
  recent_.clear();
  seen_ = false;
}

bool FakeTerminal::seen(Clock::time_point& when) {
  std::lock_guard<std::mutex> guard(lock_);
  when = seen_at_;
  return seen_;
}

void FakeTerminal::limit_rate(double bytes_per_second) {
  std::lock_guard<std::mutex> guard(lock_);
  rate_ = bytes_per_second;
  credit_ = kBurst;
  credited_at_ = Clock::now();
}

void FakeTerminal::start_recording() {
  std::lock_guard<std::mutex> guard(lock_);
  recording_data_ = Recording{};
  // Marks the block as full, so the first recording_space call allocates one; blocks is empty
  // here.
  block_used_ = kBlockSize;
  recording_ = true;
}

Recording FakeTerminal::take_recording() {
  std::lock_guard<std::mutex> guard(lock_);
  recording_ = false;
  return std::move(recording_data_);
}

Clock::time_point FakeTerminal::last_read_at() {
  std::lock_guard<std::mutex> guard(lock_);
  return last_read_at_;
}

char* FakeTerminal::recording_space(std::size_t bytes) {
  if (block_used_ + bytes > kBlockSize) {
    recording_data_.blocks.push_back(std::make_unique<char[]>(kBlockSize));
    block_used_ = 0;
  }
  return recording_data_.blocks.back().get() + block_used_;
}

// Answers each DA1 query once: only queries that end in the new bytes. As
// kitty does, the kitty query alone gets an answer of its own; the images,
// sent quietly, get none.
void FakeTerminal::answer(const std::string& recent, std::size_t new_from) {
  std::size_t at = new_from >= 2 ? new_from - 2 : 0;
  std::size_t round = 0;  // where the bytes this DA1 ends begin
  while ((at = recent.find("\x1b[c", at)) != std::string::npos) {
    bool kitty_asked = recent.find("\x1b_Gi=4242", round) < at;
    at += 3;
    round = at;
    std::string reply;
    if (profile_ == Profile::kitty && kitty_asked) reply += "\x1b_Gi=4242;OK\x1b\\";
    if (profile_ == Profile::sixel)
      reply += "\x1b[?2;0;" + std::to_string(width_px_) + ';' + std::to_string(height_px_) + 'S';
    reply += profile_ == Profile::sixel ? "\x1b[?62;4c" : "\x1b[?62;c";
    ssize_t ignored = ::write(master_, reply.data(), reply.size());
    (void)ignored;
  }
}

// How many bytes the reader may take now: 0 when a slow reader must wait.
std::size_t FakeTerminal::allowance() {
  if (rate_ <= 0) return kReadSize;
  int waiting = 0;
  ::ioctl(master_, FIONREAD, &waiting);
  Clock::time_point now = Clock::now();
  credit_ =
      std::min(kBurst, credit_ + rate_ * std::chrono::duration<double>(now - credited_at_).count());
  credited_at_ = now;
  // At 2,000,000 bytes a second, 200 microseconds earn 400 bytes: from no credit, with 5000
  // waiting, the reader waits until it has 1024, but with 10 waiting only until it has 10. The
  // floor of 1 keeps a granted read from being empty.
  if (credit_ < std::min(std::max(double(waiting), 1.0), kLeast)) return 0;
  return std::size_t(credit_);
}

void FakeTerminal::run() {
  char buffer[kReadSize];
  std::string tail;  // the last few bytes, for patterns split across reads
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    int ready = ::poll(&p, 1, 1);
    std::unique_lock<std::mutex> guard(lock_);
    if (key_pending_ && Clock::now() >= key_at_) {
      key_pending_ = false;
      key_pressed_at_ = Clock::now();
      ssize_t ignored = ::write(master_, "q", 1);
      (void)ignored;
    }
    if (ready <= 0 || !(p.revents & POLLIN)) continue;
    std::size_t want = allowance();
    if (want == 0) {
      // Released before the sleep so that other threads can take the lock while the credit builds
      // up.
      guard.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    char* into = recording_ ? recording_space(want) : buffer;
    ssize_t n = ::read(master_, into, want);
    Clock::time_point at = Clock::now();  // the bytes arrived now
    if (n <= 0) continue;
    std::size_t got = static_cast<std::size_t>(n);
    last_read_at_ = at;
    if (rate_ > 0) credit_ -= double(got);
    if (recording_) {
      recording_data_.pieces.push_back({std::string_view(into, got), at});
      recording_data_.size += got;
      block_used_ += got;
    }
    bytes_ += got;
    std::string recent = tail + std::string(into, got);
    answer(recent, tail.size());
    if (!pattern_.empty() && !seen_) {
      recent_ += recent.substr(tail.size());
      if (recent_.find(pattern_) != std::string::npos) {
        seen_ = true;
        seen_at_ = Clock::now();
      }
      // The kept 64 bytes were already searched without a match; they let a pattern of up to 65
      // bytes still be found across the cut.
      if (recent_.size() > 4096) recent_.erase(0, recent_.size() - 64);
    }
    tail = recent.substr(recent.size() > 8 ? recent.size() - 8 : 0);
  }
}
