// Reading the terminal's answers to the detection queries.

#include "detection/detect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "detection/driver_choice.h"
#include "recorded_answers.h"
#include "tty/keyboard.h"
#include "tty/terminal.h"

namespace bgi {

// Every field, for a failed comparison.
void PrintTo(const Capabilities& c, std::ostream* os) {
  *os << "{kitty " << c.kitty_graphics << ", sixel " << c.sixel << ", multiplexer " << c.multiplexer
      << ", tmux " << c.tmux_version << ", unanswered " << c.unanswered << ", answered rounds "
      << c.answered_rounds << ", text " << c.text_width << "x" << c.text_height << ", cell "
      << c.cell_width << "x" << c.cell_height << ", largest sixel " << c.sixel_width << "x"
      << c.sixel_height << ", window " << c.window_columns << "x" << c.window_rows << ", cursor "
      << c.cursor_row << ";" << c.cursor_column << ", outer answered " << c.outer_answered
      << ", outer sixel " << c.outer_sixel << ", round trip " << c.round_trip.count() << " ns}";
}

}  // namespace bgi

namespace {

using namespace std::chrono_literals;
using namespace recorded;

// One reply as the terminal would send it, with what it should leave in a blank Capabilities. A
// case that names no expected value states that the reply changes nothing, as kitty_error and
// colour_registers do; kitty_da1 ends a round without telling anything else.
struct Reply {
  const char* name;
  std::string bytes;
  bool sentinel = false;  // a DA1, which ends a round
  bgi::Capabilities expected = {};
};

// Names the case in test listings.
void PrintTo(const Reply& c, std::ostream* os) {
  *os << c.name;
}

// What a terminal said, by name: said().sixel().cell(10, 20).
class Said {
 public:
  Said& kitty() {
    c_.kitty_graphics = true;
    return *this;
  }
  Said& sixel() {
    c_.sixel = true;
    return *this;
  }
  Said& multiplexer() {
    c_.multiplexer = true;
    return *this;
  }
  // The version is the major number times 100 plus the minor: 3.3a becomes 303 and next-3.4
  // becomes 304, letter and prefix dropped. A tmux that names itself without a version counts as
  // 1. Being tmux also makes it a multiplexer.
  Said& tmux(int version) {
    c_.multiplexer = true;
    c_.tmux_version = version;
    return *this;
  }
  // Width comes first here, but the terminal reports height first: the reply 4;480;800 is
  // text_area(800, 480). The cell and window reports are turned round in the same way, while the
  // largest sixel size already comes with its width first.
  Said& text_area(int width, int height) {
    c_.text_width = width, c_.text_height = height;
    return *this;
  }
  Said& cell(int width, int height) {
    c_.cell_width = width, c_.cell_height = height;
    return *this;
  }
  Said& largest_sixel(int width, int height) {
    c_.sixel_width = width, c_.sixel_height = height;
    return *this;
  }
  Said& window(int columns, int rows) {
    c_.window_columns = columns, c_.window_rows = rows;
    return *this;
  }
  Said& cursor_at(int row, int column) {
    c_.cursor_row = row, c_.cursor_column = column;
    return *this;
  }
  operator bgi::Capabilities() const { return c_; }

 private:
  bgi::Capabilities c_;
};

Said said() {
  return {};
}

// The kitty graphics query's answer, with its status.
std::string kitty_answer(const std::string& status) {
  // The id must be the one the query carries: a reply with another id, as in the case
  // another_image, is about some other picture and must not count as kitty support.
  return "\x1b_Gi=" + std::to_string(bgi::kKittyQueryId) + ";" + status + "\x1b\\";
}

class ReplyTest : public testing::TestWithParam<Reply> {};

TEST_P(ReplyTest, ReadsWhatTheTerminalSaid) {
  bgi::Capabilities c;
  // Comparing the whole struct, begun blank, catches a field set by mistake as well as one left
  // out. The return value is checked apart, since a reply may carry news without ending the round.
  EXPECT_EQ(bgi::take_reply(GetParam().bytes, c), GetParam().sentinel);
  EXPECT_EQ(c, GetParam().expected);
}

// clang-format off
const Reply kReplies[] = {
    {.name = "xterm_vt340", .bytes = kXtermVt340Da1, .sentinel = true, .expected = said().sixel()},
    {.name = "foot", .bytes = kFootDa1, .sentinel = true, .expected = said().sixel()},
    {.name = "tmux_with_sixel", .bytes = kTmux34Da1, .sentinel = true, .expected = said().sixel()},
    {.name = "kitty_da1", .bytes = kKittyDa1, .sentinel = true},
    {.name = "libvterm", .bytes = kVt100Da1, .sentinel = true},
    {.name = "attribute_14_is_not_4", .bytes = "\x1b[?14;44c", .sentinel = true},
    {.name = "secondary_attributes", .bytes = "\x1b[>41;379;0c"},
    {.name = "tmux_secondary_attributes", .bytes = kTmuxSecondaryDa,
     .expected = said().multiplexer()},
    {.name = "screen_secondary_attributes", .bytes = kScreenIdentity,
     .expected = said().multiplexer()},
    {.name = "tmux_version", .bytes = "\x1bP>|tmux 3.3a\x1b\\", .expected = said().tmux(303)},
    {.name = "tmux_version_before_passthrough", .bytes = "\x1bP>|tmux 3.2a\x1b\\",
     .expected = said().tmux(302)},
    {.name = "tmux_version_from_git", .bytes = "\x1bP>|tmux next-3.4\x1b\\",
     .expected = said().tmux(304)},
    {.name = "tmux_without_a_version", .bytes = "\x1bP>|tmux\x1b\\", .expected = said().tmux(1)},
    {.name = "kitty_version", .bytes = "\x1bP>|kitty(0.26.5)\x1b\\"},
    {.name = "kitty_ok", .bytes = kitty_answer("OK"), .expected = said().kitty()},
    {.name = "kitty_error", .bytes = kitty_answer("EINVAL:bad")},
    {.name = "another_image", .bytes = "\x1b_Gi=31;OK\x1b\\"},
    {.name = "text_area", .bytes = "\x1b[4;480;800t", .expected = said().text_area(800, 480)},
    {.name = "cell", .bytes = kCell10x20, .expected = said().cell(10, 20)},
    {.name = "sixel_geometry", .bytes = kLargestSixel800x480,
     .expected = said().largest_sixel(800, 480)},
    {.name = "sixel_geometry_failed", .bytes = "\x1b[?2;3;0S"},
    {.name = "colour_registers", .bytes = "\x1b[?1;0;256S"},
    {.name = "window_in_cells", .bytes = "\x1b[8;12;40t", .expected = said().window(40, 12)},
    {.name = "cursor_position", .bytes = "\x1b[12;40R", .expected = said().cursor_at(12, 40)},
    {.name = "cursor_position_with_page", .bytes = "\x1b[?12;40;1R",
     .expected = said().cursor_at(12, 40)},
    // 8-bit forms: C1 controls, bare and UTF-8-encoded.
    {.name = "foot_c1", .bytes = "\x9b?62;4;22c", .sentinel = true, .expected = said().sixel()},
    {.name = "foot_utf8_c1", .bytes = "\xc2\x9b?62;4;22c", .sentinel = true,
     .expected = said().sixel()},
    {.name = "cell_c1", .bytes = "\x9b" "6;20;10t", .expected = said().cell(10, 20)},
    {.name = "sixel_geometry_utf8_c1", .bytes = "\xc2\x9b?2;0;800;480S",
     .expected = said().largest_sixel(800, 480)},
    {.name = "tmux_secondary_attributes_c1", .bytes = "\x9b>84;0;0c",
     .expected = said().multiplexer()},
    {.name = "tmux_version_c1", .bytes = "\x90>|tmux 3.3a\x9c", .expected = said().tmux(303)},
    {.name = "tmux_version_utf8_c1", .bytes = "\xc2\x90>|tmux 3.3a\xc2\x9c",
     .expected = said().tmux(303)},
    {.name = "kitty_ok_c1", .bytes = "\x9fGi=" + std::to_string(bgi::kKittyQueryId) + ";OK\x9c",
     .expected = said().kitty()},
    {.name = "kitty_ok_utf8_c1",
     .bytes = "\xc2\x9fGi=" + std::to_string(bgi::kKittyQueryId) + ";OK\xc2\x9c",
     .expected = said().kitty()},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Detection, ReplyTest, testing::ValuesIn(kReplies),
                         [](const testing::TestParamInfo<Reply>& test) {
                           return std::string(test.param.name);
                         });

// The rounds are checked as raw bytes, without a terminal. The kitty query is an APC string and
// belongs to the second round alone, even when the plan wants kitty, because the first round's
// answers must first show whether a multiplexer is in between.
TEST(Detection, EachRoundEndsWithDeviceAttributesAndOnlyTheSecondAsksKitty) {
  std::string first = bgi::identity_queries({true, true});
  EXPECT_EQ(first.find("\x1b_G"), std::string::npos) << "no APC before the multiplexer test";
  EXPECT_NE(first.find("\x1b[>c"), std::string::npos);
  // ESC [ c is three bytes long, hence the last three. It has to come last: a terminal answers in
  // order, so its answer tells that the answers to the earlier queries have come or never will.
  EXPECT_EQ(first.substr(first.size() - 3), "\x1b[c");
  std::string second = bgi::kitty_queries();
  EXPECT_EQ(second.substr(0, 3), "\x1b_G");
  EXPECT_EQ(second.substr(second.size() - 3), "\x1b[c");
  EXPECT_EQ(bgi::identity_queries({false, false}), "");
  // With no size from the kernel, the first round asks for it too.
  std::string sized = bgi::identity_queries({true, true, true});
  EXPECT_NE(sized.find("\x1b[18t"), std::string::npos);
  EXPECT_NE(sized.find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(sized.substr(sized.size() - 3), "\x1b[c");
  EXPECT_EQ(first.find("\x1b[6n"), std::string::npos) << "the cursor stays where it is";
}

// A terminal at the other end of a socket: from a thread of its own it
// answers each DA1 query `delay` after it came, as a sixel terminal without
// kitty graphics, or not at all.
class SocketTerminal {
 public:
  // The program's end is made non-blocking; the peer's end stays blocking, so its thread sleeps in
  // read() between queries. The thread starts only after the socket pair exists, since it reads
  // from it at once, and it holds `this`, so the object must outlive it and stay at its address.
  SocketTerminal(std::chrono::milliseconds delay, bool answers) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) throw std::runtime_error("socketpair");
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    peer_ = std::thread([this, delay, answers] { answer(delay, answers); });
  }
  // The order matters: shutdown() makes the peer's blocking read() return 0, which ends its loop
  // and lets join() return. The descriptors are closed only after that, so the thread never uses a
  // closed or reused number. A peer still sleeping out its delay can hold the destructor up.
  ~SocketTerminal() {
    ::shutdown(fds_[0], SHUT_RDWR);
    peer_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int program_side() const { return fds_[0]; }

 private:
  // Runs on the peer's thread until read() returns 0 at the shutdown or fails. Bytes pile up in
  // `seen` because a stream may split a query between two reads or join several in one; the inner
  // loop takes out every complete DA1 found. Other queries get no answer, and ESC [ > c does not
  // match, as the > stands between.
  void answer(std::chrono::milliseconds delay, bool answers) {
    std::string seen;
    char chunk[256];
    for (ssize_t n; (n = ::read(fds_[1], chunk, sizeof chunk)) > 0;) {
      seen.append(chunk, std::size_t(n));
      for (std::size_t at; (at = seen.find("\x1b[c")) != std::string::npos;) {
        seen.erase(0, at + 3);
        std::this_thread::sleep_for(delay);
        constexpr std::string_view kSixelTerminal = "\x1b[?62;4c";
        if (answers && ::write(fds_[1], kSixelTerminal.data(), kSixelTerminal.size()) !=
                           ssize_t(kSixelTerminal.size()))
          return;
      }
    }
  }

  int fds_[2];
  std::thread peer_;
};

struct Timing {
  const char* name;
  std::chrono::milliseconds delay;  // before each answer
  bool answers;
  std::chrono::milliseconds timeout;
};

// Names the case in test listings.
void PrintTo(const Timing& c, std::ostream* os) {
  *os << c.name;
}

class DetectionTiming : public testing::TestWithParam<Timing> {};

// An answer ends its round at once, however long the time-out: detection
// never takes the whole of it while answers come (the time-out here is far
// beyond any delay a loaded machine adds). Unanswered, it gives up after
// the time-out.
TEST_P(DetectionTiming, EndsAtTheAnswersOrAtTheTimeOut) {
  const Timing& c = GetParam();
  SocketTerminal peer(c.delay, c.answers);
  bgi::Terminal terminal(peer.program_side());
  bgi::Keyboard keyboard;
  auto started = std::chrono::steady_clock::now();
  // The plan for xterm-256color outside tmux allows the kitty query, so a terminal that answers
  // goes through both rounds.
  bgi::Capabilities caps =
      bgi::detect(terminal, keyboard, bgi::plan_queries("xterm-256color", false), c.timeout);
  auto taken = std::chrono::steady_clock::now() - started;
  if (c.answers) {
    EXPECT_EQ(caps.answered_rounds, 2);
    EXPECT_TRUE(caps.sixel);
    // Two rounds of 300 ms take about 600 ms, against a bound of 30 s, half of the minute allowed;
    // sitting out the time-out even once would break it.
    EXPECT_LT(taken, c.timeout / 2) << "waited for the time-out";
  } else {
    EXPECT_EQ(caps.answered_rounds, 0);
    EXPECT_GE(taken, c.timeout - std::chrono::milliseconds(1));  // poll's whole milliseconds
  }
}

// clang-format off
const Timing kTimings[] = {
    {.name = "answered_at_once", .delay = 0ms, .answers = true, .timeout = 1min},
    {.name = "answered_late", .delay = 300ms, .answers = true, .timeout = 1min},
    {.name = "unanswered", .delay = 0ms, .answers = false, .timeout = 100ms},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Detection, DetectionTiming, testing::ValuesIn(kTimings),
                         [](const testing::TestParamInfo<Timing>& test) {
                           return std::string(test.param.name);
                         });

struct WindowSize {
  const char* name;
  bgi::Capabilities said;
  int columns, rows;
};

// Names the case in test listings.
void PrintTo(const WindowSize& c, std::ostream* os) {
  *os << c.name;
}

class WindowSizeTest : public testing::TestWithParam<WindowSize> {};

// The sources are tried in order: the reported text area, then the cursor's position, which is the
// size when the cursor stands in the bottom right corner, then 80 x 24. An area of 0 x 0 counts as
// not reported. With 70000 columns, beyond the 65535 a kernel window size can hold, the whole
// report is dropped, its plausible 12 rows included.
TEST_P(WindowSizeTest, TakesTheTerminalsWordAndOnlyThenGuesses) {
  bgi::TerminalSize size = bgi::said_window_size(GetParam().said);
  EXPECT_EQ(size.columns, GetParam().columns);
  EXPECT_EQ(size.rows, GetParam().rows);
}

// clang-format off
const WindowSize kWindowSizes[] = {
    {.name = "text_area", .said = said().window(40, 12), .columns = 40, .rows = 12},
    {.name = "cursor_at_the_corner", .said = said().cursor_at(12, 40), .columns = 40, .rows = 12},
    {.name = "text_area_first", .said = said().window(40, 12).cursor_at(9, 9),
     .columns = 40, .rows = 12},
    {.name = "empty_text_area", .said = said().window(0, 0).cursor_at(12, 40),
     .columns = 40, .rows = 12},
    {.name = "nothing_said", .said = said(), .columns = 80, .rows = 24},
    {.name = "beyond_any_window", .said = said().window(70000, 12), .columns = 80, .rows = 24},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Detection, WindowSizeTest, testing::ValuesIn(kWindowSizes),
                         [](const testing::TestParamInfo<WindowSize>& test) {
                           return std::string(test.param.name);
                         });

struct Plan {
  // Serves as the label in failure messages. It is not made into test names as in the other
  // suites: tmux-256color occurs twice and its hyphen is not allowed there, so GoogleTest numbers
  // the cases.
  const char* term;
  bool tmux = false;  // the tmux server says the program is in one of its panes
  bool any, kitty;    // whether to ask at all, and for kitty graphics
};

// Names the case in test listings.
void PrintTo(const Plan& c, std::ostream* os) {
  *os << c.term;
}

class PlanTest : public testing::TestWithParam<Plan> {};

// Kitty graphics may be asked for only where no multiplexer is in sight: the tmux flag rules it
// out even when the name says xterm-256color, and a tmux or screen name rules it out without the
// flag. On the Linux console nothing is asked, so both are false.
TEST_P(PlanTest, AsksOnlyWhatTheTerminalTakes) {
  bgi::QueryPlan p = bgi::plan_queries(GetParam().term, GetParam().tmux);
  EXPECT_EQ(p.any, GetParam().any) << GetParam().term;
  EXPECT_EQ(p.kitty, GetParam().kitty) << GetParam().term;
}

// clang-format off
const Plan kPlans[] = {
    {.term = "xterm-256color", .any = true, .kitty = true},
    {.term = "xterm-kitty", .any = true, .kitty = true},
    {.term = "linux", .any = false, .kitty = false},
    {.term = "tmux-256color", .tmux = true, .any = true, .kitty = false},
    {.term = "screen-256color", .tmux = true, .any = true, .kitty = false},
    {.term = "tmux-256color", .any = true, .kitty = false},
    // whether screen listens, its answers to the first round say
    {.term = "screen", .any = true, .kitty = false},
    {.term = "xterm-256color", .tmux = true, .any = true, .kitty = false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Detection, PlanTest, testing::ValuesIn(kPlans));

// `size` holds columns, rows and then the window's width and height in pixels, as the kernel gives
// them; `caps` holds what the terminal said, which counts when the kernel's pixels are 0.
struct Geometry {
  const char* name;
  bgi::TerminalSize size;
  bgi::Capabilities caps = {};
  int cell_width = 0, cell_height = 0;  // 0: no pixels
};

// Names the case in test listings.
void PrintTo(const Geometry& c, std::ostream* os) {
  *os << c.name;
}

class GeometryTest : public testing::TestWithParam<Geometry> {};

// A cell is the pixel size divided by the cell count, as a whole number: 804 / 80 gives 10 and 484
// / 24 gives 20, so a border of a few pixels does no harm. Results too far from a real font are
// refused: 65535 / 80 would be 819 pixels wide, 80 / 80 only 1. When the kernel reports 0 x 0, the
// text area is divided in the same way, 456 / 24 = 19, and a reported cell size is taken as it
// stands.
TEST_P(GeometryTest, TrustsOnlyPlausibleSizes) {
  auto g = bgi::pixel_geometry(GetParam().size, GetParam().caps);
  if (GetParam().cell_width == 0) {
    EXPECT_FALSE(g.has_value());
    return;
  }
  // ASSERT, not EXPECT: the next lines read the value, so the test has to stop if there is none.
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->cell_width, GetParam().cell_width);
  EXPECT_EQ(g->cell_height, GetParam().cell_height);
}

// clang-format off
const Geometry kGeometries[] = {
    {.name = "xterm_border", .size = {80, 24, 804, 484}, .cell_width = 10, .cell_height = 20},
    {.name = "kitty", .size = {80, 24, 800, 456}, .cell_width = 10, .cell_height = 19},
    {.name = "zero_ioctl_then_text_area", .size = {80, 24, 0, 0},
     .caps = said().text_area(800, 456),
     .cell_width = 10, .cell_height = 19},
    {.name = "zero_ioctl_then_cell", .size = {80, 24, 0, 0}, .caps = said().cell(9, 18),
     .cell_width = 9, .cell_height = 18},
    {.name = "bogus_65535", .size = {80, 24, 65535, 65535}},
    {.name = "bogus_32000_by_0", .size = {80, 24, 32000, 0}},
    {.name = "too_small", .size = {80, 24, 80, 24}},
    {.name = "nothing_known", .size = {80, 24, 0, 0}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Detection, GeometryTest, testing::ValuesIn(kGeometries),
                         [](const testing::TestParamInfo<Geometry>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
