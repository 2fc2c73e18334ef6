// The signals that only ask for something (a resize, a stop, a continue):
// each is taken once, and only by the take for its kind.

#include "tty/signals.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ostream>

namespace {

struct Request {
  const char* name;
  int signal_number;
  bool (*take)();
};

void PrintTo(const Request& r, std::ostream* os) {
  *os << r.name;
}

bool take_any() {
  bool resize = bgi::take_resize(), suspend = bgi::take_suspend(), cont = bgi::take_continue();
  return resize || suspend || cont;
}

class SignalRequest : public testing::TestWithParam<Request> {
 protected:
  // Armed on a pipe: no terminal is touched, and only fatal signals would
  // write to it.
  void SetUp() override {
    ASSERT_EQ(pipe(pipe_), 0);
    bgi::arm_restore(pipe_[1], termios{});
    take_any();
  }
  void TearDown() override {
    bgi::disarm_restore();
    close(pipe_[0]);
    close(pipe_[1]);
  }
  int pipe_[2] = {-1, -1};
};

TEST_P(SignalRequest, IsTakenOnceAndByItsOwnTakeOnly) {
  const Request& r = GetParam();
  EXPECT_FALSE(r.take());
  ASSERT_EQ(std::raise(r.signal_number), 0);
  EXPECT_TRUE(r.take());
  EXPECT_FALSE(r.take()) << "taking it clears it";
  ASSERT_EQ(std::raise(r.signal_number), 0);
  ASSERT_EQ(std::raise(r.signal_number), 0);
  EXPECT_TRUE(r.take());
  EXPECT_FALSE(take_any()) << "two at once are one request, and no other take sees it";
}

INSTANTIATE_TEST_SUITE_P(Flags, SignalRequest,
                         testing::Values(Request{"resize", SIGWINCH, bgi::take_resize},
                                         Request{"suspend", SIGTSTP, bgi::take_suspend},
                                         Request{"continue", SIGCONT, bgi::take_continue}),
                         [](const testing::TestParamInfo<Request>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
