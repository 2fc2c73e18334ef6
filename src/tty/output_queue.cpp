#include "tty/output_queue.h"

#include <chrono>

#include "tty/clock.h"
#include "tty/sequences.h"

namespace bgi {

void OutputQueue::push(std::string_view bytes) {
  if (idle()) {
    pending_.clear();
    sent_ = 0;
  }
  pending_.append(bytes);
}

void OutputQueue::push_taken(std::string&& bytes) {
  if (!idle()) return push(std::string_view(bytes));
  pending_ = std::move(bytes);  // a frame is not copied, and its buffer goes with it
  sent_ = 0;
}

bool OutputQueue::pump() {
  while (!idle()) {
    long n = terminal_.write_some(pending_.data() + sent_, pending_.size() - sent_);
    if (n < 0) return false;
    if (n == 0) return true;
    sent_ += static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool OutputQueue::drain(int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!pump()) return false;
    if (idle()) return true;
    int left = milliseconds_until(deadline);
    if (left <= 0) return false;
    terminal_.wait_writable(left);
  }
}

bool OutputQueue::flush() {
  for (;;) {
    if (!pump()) return false;
    if (idle()) return true;
    terminal_.wait_writable(-1);
  }
}

// A cancel still waiting from an earlier cut closes the same sequence, so
// it is kept however often the queue is cancelled before it goes.
void OutputQueue::cancel() {
  bool cut = (sent_ > 0 && !idle()) || written_ < close_end_;
  pending_.clear();
  sent_ = 0;
  if (!cut) return;
  push(kCancel);
  close_end_ = queued_end();
}

}  // namespace bgi
