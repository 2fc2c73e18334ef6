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

struct Reply {
  const char* name;
  std::string bytes;
  bool sentinel;
  bgi::Capabilities expected;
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
  Said& tmux(int version) {
    c_.multiplexer = true;
    c_.tmux_version = version;
    return *this;
  }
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
  return "\x1b_Gi=" + std::to_string(bgi::kKittyQueryId) + ";" + status + "\x1b\\";
}

class ReplyTest : public testing::TestWithParam<Reply> {};

TEST_P(ReplyTest, ReadsWhatTheTerminalSaid) {
  bgi::Capabilities c;
  EXPECT_EQ(bgi::take_reply(GetParam().bytes, c), GetParam().sentinel);
  EXPECT_EQ(c, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Detection, ReplyTest,
    testing::Values(
        Reply{"xterm_vt340", "\x1b[?63;1;2;4;6;9;15;16;22;28c", true, said().sixel()},
        Reply{"foot", "\x1b[?62;4;22c", true, said().sixel()},
        Reply{"tmux_with_sixel", "\x1b[?1;2;4c", true, said().sixel()},
        Reply{"kitty_da1", "\x1b[?62;c", true, said()},
        Reply{"libvterm", "\x1b[?1;2c", true, said()},
        Reply{"attribute_14_is_not_4", "\x1b[?14;44c", true, said()},
        Reply{"secondary_attributes", "\x1b[>41;379;0c", false, said()},
        Reply{"tmux_secondary_attributes", "\x1b[>84;0;0c", false, said().multiplexer()},
        Reply{"screen_secondary_attributes", "\x1b[>83;40800;0c", false, said().multiplexer()},
        Reply{"tmux_version", "\x1bP>|tmux 3.3a\x1b\\", false, said().tmux(303)},
        Reply{"tmux_version_before_passthrough", "\x1bP>|tmux 3.2a\x1b\\", false, said().tmux(302)},
        Reply{"tmux_version_from_git", "\x1bP>|tmux next-3.4\x1b\\", false, said().tmux(304)},
        Reply{"tmux_without_a_version", "\x1bP>|tmux\x1b\\", false, said().tmux(1)},
        Reply{"kitty_version", "\x1bP>|kitty(0.26.5)\x1b\\", false, said()},
        Reply{"kitty_ok", kitty_answer("OK"), false, said().kitty()},
        Reply{"kitty_error", kitty_answer("EINVAL:bad"), false, said()},
        Reply{"another_image", "\x1b_Gi=31;OK\x1b\\", false, said()},
        Reply{"text_area", "\x1b[4;480;800t", false, said().text_area(800, 480)},
        Reply{"cell", "\x1b[6;20;10t", false, said().cell(10, 20)},
        Reply{"sixel_geometry", "\x1b[?2;0;800;480S", false, said().largest_sixel(800, 480)},
        Reply{"sixel_geometry_failed", "\x1b[?2;3;0S", false, said()},
        Reply{"colour_registers", "\x1b[?1;0;256S", false, said()},
        Reply{"window_in_cells", "\x1b[8;12;40t", false, said().window(40, 12)},
        Reply{"cursor_position", "\x1b[12;40R", false, said().cursor_at(12, 40)},
        Reply{"cursor_position_with_page", "\x1b[?12;40;1R", false, said().cursor_at(12, 40)},
        // 8-bit forms: C1 controls, bare and UTF-8-encoded.
        Reply{"foot_c1", "\x9b?62;4;22c", true, said().sixel()},
        Reply{"foot_utf8_c1", "\xc2\x9b?62;4;22c", true, said().sixel()},
        Reply{"cell_c1",
              "\x9b"
              "6;20;10t",
              false, said().cell(10, 20)},
        Reply{"sixel_geometry_utf8_c1", "\xc2\x9b?2;0;800;480S", false,
              said().largest_sixel(800, 480)},
        Reply{"tmux_secondary_attributes_c1", "\x9b>84;0;0c", false, said().multiplexer()},
        Reply{"tmux_version_c1", "\x90>|tmux 3.3a\x9c", false, said().tmux(303)},
        Reply{"tmux_version_utf8_c1", "\xc2\x90>|tmux 3.3a\xc2\x9c", false, said().tmux(303)},
        Reply{"kitty_ok_c1", "\x9fGi=" + std::to_string(bgi::kKittyQueryId) + ";OK\x9c", false,
              said().kitty()},
        Reply{"kitty_ok_utf8_c1",
              "\xc2\x9fGi=" + std::to_string(bgi::kKittyQueryId) + ";OK\xc2\x9c", false,
              said().kitty()}),
    [](const testing::TestParamInfo<Reply>& test) { return std::string(test.param.name); });

TEST(Detection, EachRoundEndsWithDeviceAttributesAndOnlyTheSecondAsksKitty) {
  std::string first = bgi::identity_queries({true, true});
  EXPECT_EQ(first.find("\x1b_G"), std::string::npos) << "no APC before the multiplexer test";
  EXPECT_NE(first.find("\x1b[>c"), std::string::npos);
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
  SocketTerminal(std::chrono::milliseconds delay, bool answers) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) throw std::runtime_error("socketpair");
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    peer_ = std::thread([this, delay, answers] { answer(delay, answers); });
  }
  ~SocketTerminal() {
    ::shutdown(fds_[0], SHUT_RDWR);
    peer_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int program_side() const { return fds_[0]; }

 private:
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
  bgi::Capabilities caps =
      bgi::detect(terminal, keyboard, bgi::plan_queries("xterm-256color", false, false), c.timeout);
  auto taken = std::chrono::steady_clock::now() - started;
  if (c.answers) {
    EXPECT_EQ(caps.answered_rounds, 2);
    EXPECT_TRUE(caps.sixel);
    EXPECT_LT(taken, c.timeout / 2) << "waited for the time-out";
  } else {
    EXPECT_EQ(caps.answered_rounds, 0);
    EXPECT_GE(taken, c.timeout - std::chrono::milliseconds(1));  // poll's whole milliseconds
  }
}

INSTANTIATE_TEST_SUITE_P(
    Detection, DetectionTiming,
    testing::Values(
        Timing{"answered_at_once", std::chrono::milliseconds(0), true, std::chrono::minutes(1)},
        Timing{"answered_late", std::chrono::milliseconds(300), true, std::chrono::minutes(1)},
        Timing{"unanswered", std::chrono::milliseconds(0), false, std::chrono::milliseconds(100)}),
    [](const testing::TestParamInfo<Timing>& test) { return std::string(test.param.name); });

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

TEST_P(WindowSizeTest, TakesTheTerminalsWordAndOnlyThenGuesses) {
  bgi::TerminalSize size = bgi::said_window_size(GetParam().said);
  EXPECT_EQ(size.columns, GetParam().columns);
  EXPECT_EQ(size.rows, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Detection, WindowSizeTest,
    testing::Values(WindowSize{"text_area", said().window(40, 12), 40, 12},
                    WindowSize{"cursor_at_the_corner", said().cursor_at(12, 40), 40, 12},
                    WindowSize{"text_area_first", said().window(40, 12).cursor_at(9, 9), 40, 12},
                    WindowSize{"empty_text_area", said().window(0, 0).cursor_at(12, 40), 40, 12},
                    WindowSize{"nothing_said", said(), 80, 24},
                    WindowSize{"beyond_any_window", said().window(70000, 12), 80, 24}),
    [](const testing::TestParamInfo<WindowSize>& test) { return std::string(test.param.name); });

struct Plan {
  const char* term;
  bool tmux, screen;
  bool any, kitty;
};

// Names the case in test listings.
void PrintTo(const Plan& c, std::ostream* os) {
  *os << c.term;
}

class PlanTest : public testing::TestWithParam<Plan> {};

TEST_P(PlanTest, AsksOnlyWhatTheTerminalTakes) {
  bgi::QueryPlan p = bgi::plan_queries(GetParam().term, GetParam().tmux, GetParam().screen);
  EXPECT_EQ(p.any, GetParam().any) << GetParam().term;
  EXPECT_EQ(p.kitty, GetParam().kitty) << GetParam().term;
}

INSTANTIATE_TEST_SUITE_P(Detection, PlanTest,
                         testing::Values(Plan{"xterm-256color", false, false, true, true},
                                         Plan{"xterm-kitty", false, false, true, true},
                                         Plan{"linux", false, false, false, false},
                                         Plan{"tmux-256color", true, false, true, false},
                                         Plan{"screen-256color", true, false, true, false},
                                         Plan{"tmux-256color", false, false, true, false},
                                         Plan{"screen", false, true, false, false},
                                         Plan{"xterm-256color", true, false, true, false}));

struct Geometry {
  const char* name;
  bgi::TerminalSize size;
  bgi::Capabilities caps;
  int cell_width, cell_height;  // 0: no pixels
};

// Names the case in test listings.
void PrintTo(const Geometry& c, std::ostream* os) {
  *os << c.name;
}

class GeometryTest : public testing::TestWithParam<Geometry> {};

TEST_P(GeometryTest, TrustsOnlyPlausibleSizes) {
  auto g = bgi::pixel_geometry(GetParam().size, GetParam().caps);
  if (GetParam().cell_width == 0) {
    EXPECT_FALSE(g.has_value());
    return;
  }
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->cell_width, GetParam().cell_width);
  EXPECT_EQ(g->cell_height, GetParam().cell_height);
}

INSTANTIATE_TEST_SUITE_P(
    Detection, GeometryTest,
    testing::Values(
        Geometry{"xterm_border", {80, 24, 804, 484}, {}, 10, 20},
        Geometry{"kitty", {80, 24, 800, 456}, {}, 10, 19},
        Geometry{"zero_ioctl_then_text_area", {80, 24, 0, 0}, said().text_area(800, 456), 10, 19},
        Geometry{"zero_ioctl_then_cell", {80, 24, 0, 0}, said().cell(9, 18), 9, 18},
        Geometry{"bogus_65535", {80, 24, 65535, 65535}, {}, 0, 0},
        Geometry{"bogus_32000_by_0", {80, 24, 32000, 0}, {}, 0, 0},
        Geometry{"too_small", {80, 24, 80, 24}, {}, 0, 0},
        Geometry{"nothing_known", {80, 24, 0, 0}, {}, 0, 0}),
    [](const testing::TestParamInfo<Geometry>& test) { return std::string(test.param.name); });

}  // namespace
