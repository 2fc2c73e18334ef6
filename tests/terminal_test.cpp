// The terminal's waits, on a pipe standing in for the terminal.

#include "tty/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int wake_fd = -1;  // where the last signal writes a byte
volatile sig_atomic_t ticks = 0;
constexpr int kTicksToWake = 250;  // 5 s of ticks, every 20 ms

void tick(int) {
  ticks = ticks + 1;
  if (ticks == kTicksToWake) {
    char byte = 'x';
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &byte, 1);
  }
}

// A signal every 20 ms, none with SA_RESTART; after kTicksToWake of them
// the pipe becomes readable. A wait that starts its whole time again after
// each signal never times out before that.
class InterruptedWait : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    wake_fd = fds_[1];
    ticks = 0;
    struct sigaction action {};
    action.sa_handler = tick;
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old_), 0);
    itimerval every{{0, 20000}, {0, 20000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  }
  void TearDown() override {
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old_, nullptr);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  struct sigaction old_ {};
};

TEST_F(InterruptedWait, WaitsOnlyForWhatIsLeftOfItsTime) {
  bgi::Terminal terminal(fds_[0]);
  EXPECT_FALSE(terminal.wait_readable(200)) << "timed out after " << ticks << " signals";
  EXPECT_GT(ticks, 0) << "the wait was interrupted";
  EXPECT_LT(ticks, kTicksToWake);
}

}  // namespace
