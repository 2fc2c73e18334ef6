#include "session/frame_encoder.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace bgi {

namespace {

// Starts `body` on a thread that takes no signal sent to the process. The
// ones its own faults raise stay open: blocked, they would kill the
// program before the terminal is restored. No thread (not joinable) when
// none can be started, or its signals cannot be blocked: a handler run on
// it would write to the terminal beside the loop.
template <typename Body>
std::thread without_signals(Body body) {
  sigset_t all, old;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
    sigdelset(&all, fault);
  if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0) return {};
  std::thread thread;
  try {
    thread = std::thread(body);
  } catch (const std::system_error&) {
    // RLIMIT_NPROC reached, or no memory for a stack.
  }
  // Cannot fail: the mask put back is the one just read.
  (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace

FrameEncoder::FrameEncoder(std::unique_ptr<Driver> driver)
    : driver_(std::move(driver)),
      storage_(driver_->columns(), driver_->rows()),
      copy_(storage_.view()),
      thread_(without_signals([this] { run(); })) {}

FrameEncoder::~FrameEncoder() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::working; });
    state_ = State::stopping;
  }
  changed_.notify_all();
  thread_.join();
}

bool FrameEncoder::idle() {
  std::lock_guard lock(mutex_);
  return state_ == State::idle;
}

bool FrameEncoder::encode(Canvas& source, Clock::duration work) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::idle) return false;
    bool handed_over = source.hand_over_picture(copy_);
    if (!handed_over && !left_over_) return false;
    work_ = work;
    state_ = State::working;
  }
  if (thread_.joinable())
    changed_.notify_all();
  else
    encode_copy();
  return true;
}

std::optional<Clock::duration> FrameEncoder::take(std::string& out) {
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::ready) return std::nullopt;
    state_ = State::idle;
    failure = std::exchange(failure_, nullptr);
    if (!failure) {
      out.swap(bytes_);
      bytes_.clear();
      return cost_;
    }
    bytes_.clear();
  }
  std::rethrow_exception(failure);
}

void FrameEncoder::start(std::string& out) {
  wait_idle();
  driver_->start(out);
}

void FrameEncoder::resize(const TerminalSize& size, ChangeMap& changes, std::string& out) {
  wait_idle();
  driver_->resize(size, changes, out);
}

void FrameEncoder::finish(std::string& out) {
  wait_idle();
  driver_->finish(out);
}

void FrameEncoder::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return state_ != State::working; });
  if (state_ == State::ready) state_ = State::idle;
  bytes_.clear();
  failure_ = nullptr;
}

void FrameEncoder::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return state_ == State::working || state_ == State::stopping; });
      if (state_ == State::stopping) return;
    }
    encode_copy();
  }
}

void FrameEncoder::encode_copy() {
  Clock::time_point begin = Clock::now();
  bytes_.clear();
  std::exception_ptr failure;
  try {
    driver_->update(copy_.pixels(), copy_.changes(), bytes_, begin + work_);
  } catch (...) {
    failure = std::current_exception();  // for take(), on the loop's thread
  }
  Clock::duration cost = Clock::now() - begin;
  bool left_over = copy_.changes().any();
  std::lock_guard lock(mutex_);
  left_over_ = left_over;
  cost_ = cost;
  failure_ = failure;
  state_ = State::ready;
  changed_.notify_all();
}

}  // namespace bgi
