// Which driver each terminal gets, from the answers it was seen to give
// (or, for WezTerm, Ghostty, tmux and screen, the answers their
// documentation gives) and the environment it sets: the detection asks a
// terminal that gives those answers, round by round.

#include "detection/driver_choice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "tmux/passthrough.h"
#include "tty/keyboard.h"
#include "tty/keys.h"
#include "tty/terminal.h"

namespace {

using bgi::DriverKind;

struct Terminal {
  const char* name;
  const char* term;
  bool tmux_variable, sty_variable;
  bgi::TerminalSize size;  // from the kernel
  std::string identity;    // answers to the first round
  std::string kitty;       // answers to the kitty round, when it is asked
  DriverKind expected;
  unsigned width, height;  // of the surface; 0 for cells
  std::string outer = "";  // answers to the round through tmux, tmux's own first
  bool through_tmux = false;
};

void PrintTo(const Terminal& t, std::ostream* os) {
  *os << t.name;
}

// A terminal at the other end of a socket that answers each round of the
// detection, once all its queries have come, with a row's recorded bytes;
// what it was sent is kept.
class RecordedTerminal {
 public:
  explicit RecordedTerminal(std::vector<std::pair<std::string, std::string>> rounds)
      : rounds_(std::move(rounds)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) throw std::runtime_error("socketpair");
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    peer_ = std::thread([this] { answer(); });
  }
  ~RecordedTerminal() {
    hang_up();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int program_side() const { return fds_[0]; }

  // Ends the connection; everything the detection sent.
  const std::string& hang_up() {
    if (peer_.joinable()) {
      ::shutdown(fds_[0], SHUT_RDWR);
      peer_.join();
    }
    return sent_;
  }

 private:
  void answer() {
    std::string unanswered;
    char chunk[256];
    for (ssize_t n; (n = ::read(fds_[1], chunk, sizeof chunk)) > 0;) {
      sent_.append(chunk, std::size_t(n));
      unanswered.append(chunk, std::size_t(n));
      for (auto& [queries, answers] : rounds_) {
        std::size_t at = unanswered.find(queries);
        if (queries.empty() || at == std::string::npos) continue;
        unanswered.erase(0, at + queries.size());
        queries.clear();
        if (::write(fds_[1], answers.data(), answers.size()) != ssize_t(answers.size())) return;
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> rounds_;  // queries, answers
  std::string sent_;
  int fds_[2];
  std::thread peer_;
};

// The detection itself, against a terminal that answers each round as the
// row recorded. A terminal that answers nothing is given up on early; one
// that answers is given far longer than it takes.
bgi::Capabilities detected(const Terminal& t, const bgi::QueryPlan& plan, std::string& sent) {
  RecordedTerminal peer({{bgi::identity_queries(plan), t.identity},
                         {bgi::kitty_queries(), t.kitty},
                         {bgi::outer_queries(), t.outer}});
  bgi::Terminal terminal(peer.program_side());
  bgi::Keyboard keyboard;
  auto timeout = t.identity.empty() ? std::chrono::milliseconds(100) : std::chrono::seconds(30);
  bgi::Capabilities caps = bgi::detect(terminal, keyboard, plan, timeout);
  sent = peer.hang_up();
  return caps;
}

class DriverChoiceTest : public testing::TestWithParam<Terminal> {};

TEST_P(DriverChoiceTest, GivesEachTerminalTheBestItShows) {
  const Terminal& t = GetParam();
  bgi::QueryPlan plan = bgi::plan_queries(t.term, t.tmux_variable, t.sty_variable);
  bgi::Environment env{t.term, t.tmux_variable, t.sty_variable, bgi::Charset::utf8, t.size};
  std::string sent;
  bgi::Capabilities caps = detected(t, plan, sent);
  bgi::DriverChoice choice = bgi::choose_driver(caps, env);
  if (caps.multiplexer) {
    EXPECT_EQ(sent.find("\x1b_G"), std::string::npos) << "the kitty query would be the title";
  }
  EXPECT_EQ(int(choice.kind), int(t.expected));
  EXPECT_EQ(choice.through_tmux, t.through_tmux);
  if (t.width == 0) return;
  auto driver = bgi::make_driver(choice, t.size, env.charset, 1);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->columns(), t.width);
  EXPECT_EQ(driver->rows(), t.height);
  EXPECT_EQ(driver->through_tmux(), t.through_tmux);
}

const bgi::TerminalSize k80x24{80, 24, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Terminals, DriverChoiceTest,
    testing::Values(
        Terminal{"xterm_vt340",
                 "xterm",
                 false,
                 false,
                 {80, 24, 804, 484},
                 "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c\x1b[4;480;800t\x1b[6;20;10t"
                 "\x1b[?2;0;800;480S\x1b[?63;1;2;4;6;9;15;16;22;28c",
                 "\x1b[?63;1;2;4;6;9;15;16;22;28c",
                 DriverKind::sixel,
                 800,
                 460},
        Terminal{"xterm_vt340_default_resources",
                 "xterm",
                 false,
                 false,
                 {80, 24, 804, 484},
                 "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c\x1b[?2;0;800;480S"
                 "\x1b[?63;1;2;4;6;9;15;16;22;28c",
                 "\x1b[?63;1;2;4;6;9;15;16;22;28c",
                 DriverKind::sixel,
                 800,
                 460},
        Terminal{"xterm_without_sixel",
                 "xterm-256color",
                 false,
                 false,
                 {80, 24, 804, 484},
                 "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c\x1b[4;480;800t\x1b[6;20;10t"
                 "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
                 "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
                 DriverKind::braille,
                 0,
                 0},
        Terminal{"kitty",
                 "xterm-kitty",
                 false,
                 false,
                 {80, 24, 800, 456},
                 "\x1bP>|kitty(0.26.5)\x1b\\\x1b[>1;4000;26c\x1b[4;456;800t\x1b[6;19;10t"
                 "\x1b[?62;c",
                 kKittyOk + "\x1b[?62;c",
                 DriverKind::kitty,
                 800,
                 456},
        Terminal{"kitty_large",
                 "xterm-kitty",
                 false,
                 false,
                 {380, 112, 3800, 2128},
                 "\x1b[?62;c",
                 kKittyOk + "\x1b[?62;c",
                 DriverKind::kitty,
                 3800,
                 2128},
        Terminal{"mlterm",
                 "xterm",
                 false,
                 false,
                 {80, 24, 800, 456},
                 "\x1b[4;456;800t\x1b[6;19;10t\x1b[?1;0;1024S"
                 "\x1b[?63;1;2;3;4;6;7;15;18;22;29c",
                 "\x1b[?63;1;2;3;4;6;7;15;18;22;29c",
                 DriverKind::sixel,
                 800,
                 437},
        Terminal{"foot_zero_ioctl", "foot", false, false, k80x24,
                 "\x1bP>|foot(1.13.1)\x1b\\\x1b[>1;11301;0c\x1b[4;456;800t\x1b[6;19;10t"
                 "\x1b[?1;0;1024S\x1b[?2;0;800;456S\x1b[?62;4;22c",
                 "\x1b[?62;4;22c", DriverKind::sixel, 800, 437},
        Terminal{"konsole_base_kitty_only",
                 "xterm-256color",
                 false,
                 false,
                 {80, 24, 800, 480},
                 "\x1b[>1;115;0c\x1b[?62;1;4c",
                 kKittyOk + "\x1b[?62;1;4c",
                 DriverKind::kitty,
                 800,
                 480},
        Terminal{"alacritty",
                 "alacritty",
                 false,
                 false,
                 {80, 24, 800, 480},
                 "\x1b[>0;1100;1c\x1b[?6c",
                 "\x1b[?6c",
                 DriverKind::braille,
                 0,
                 0},
        Terminal{"xtermjs_stable_image_addon",
                 "xterm-256color",
                 false,
                 false,
                 {80, 24, 800, 456},
                 "\x1b[4;456;800t\x1b[6;19;10t\x1b[?2;0;800;456S\x1b[?62;4;9;22c",
                 "\x1b[?62;4;9;22c",
                 DriverKind::sixel,
                 800,
                 437},
        Terminal{"xtermjs_beta_kitty_addon",
                 "xterm-256color",
                 false,
                 false,
                 {80, 24, 800, 456},
                 "\x1b[4;456;800t\x1b[6;19;10t\x1b[?2;0;800;456S\x1b[?62;4;9;22c",
                 kKittyOk + "\x1b[?62;4;9;22c",
                 DriverKind::kitty,
                 800,
                 456},
        Terminal{"wezterm",
                 "xterm-256color",
                 false,
                 false,
                 {80, 24, 800, 480},
                 "\x1bP>|WezTerm 20240203\x1b\\\x1b[>1;277;0c\x1b[?65;4;6;18;22c",
                 kKittyOk + "\x1b[?65;4;6;18;22c",
                 DriverKind::kitty,
                 800,
                 480},
        Terminal{"ghostty_base_kitty_only",
                 "xterm-ghostty",
                 false,
                 false,
                 {80, 24, 800, 480},
                 "\x1bP>|ghostty 1.1.3\x1b\\\x1b[>1;10;0c\x1b[?62;22c",
                 kKittyOk + "\x1b[?62;22c",
                 DriverKind::kitty,
                 800,
                 480},
        Terminal{"tmux",
                 "tmux-256color",
                 true,
                 false,
                 {80, 24, 800, 480},
                 "\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
                 kKittyOk + "\x1b[?1;2c",
                 DriverKind::braille,
                 0,
                 0},
        // tmux 3.3a inside xterm -ti vt340, a status line below the pane
        Terminal{"tmux_passthrough_on_in_xterm_vt340",
                 "tmux-256color",
                 true,
                 false,
                 {80, 23, 800, 460},
                 "\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
                 "",
                 DriverKind::sixel,
                 800,
                 440,
                 "\x1b[?1;2c\x1b[6;20;10t\x1b[?2;0;800;480S\x1b[?63;1;2;4;6;9;15;16;22;28c",
                 true},
        Terminal{"tmux_passthrough_on_in_foot",
                 "tmux-256color",
                 true,
                 false,
                 {80, 24, 560, 336},
                 "\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
                 "",
                 DriverKind::sixel,
                 560,
                 322,
                 "\x1b[?1;2c\x1b[6;14;7t\x1b[?2;0;560;336S\x1b[?62;4;22c",
                 true},
        // before tmux has learnt the outer terminal's cell size (on a
        // loaded machine), the pane's pixels are tmux's default guess
        Terminal{"tmux_passthrough_on_in_foot_pixels_guessed",
                 "tmux-256color",
                 true,
                 false,
                 {80, 24, 1280, 768},
                 "\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
                 "",
                 DriverKind::sixel,
                 560,
                 322,
                 "\x1b[?1;2c\x1b[6;14;7t\x1b[?2;0;560;336S\x1b[?62;4;22c",
                 true},
        Terminal{"tmux_passthrough_off_in_xterm_vt340",
                 "tmux-256color",
                 true,
                 false,
                 {80, 23, 800, 460},
                 "\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
                 "",
                 DriverKind::braille,
                 0,
                 0,
                 "\x1b[?1;2c"},
        Terminal{"tmux_3_2_cannot_pass_strings_on",
                 "tmux-256color",
                 true,
                 false,
                 {80, 23, 800, 460},
                 "\x1bP>|tmux 3.2a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
                 "",
                 DriverKind::braille,
                 0,
                 0,
                 "\x1b[?1;2c\x1b[6;20;10t\x1b[?63;1;2;4;6;9;15;16;22;28c"},
        Terminal{"tmux_passthrough_on_in_kitty",
                 "tmux-256color",
                 true,
                 false,
                 {80, 23, 800, 437},
                 "\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
                 "",
                 DriverKind::braille,
                 0,
                 0,
                 "\x1b[?1;2c\x1b[6;19;10t\x1b[?62;c"},
        Terminal{"tmux_passthrough_unannounced_after_sudo",
                 "xterm-256color",
                 false,
                 false,
                 {80, 23, 800, 460},
                 "\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
                 kKittyOk + "\x1b[?1;2c",
                 DriverKind::sixel,
                 800,
                 440,
                 "\x1b[?1;2c\x1b[6;20;10t\x1b[?2;0;800;480S\x1b[?63;1;2;4;6;9;15;16;22;28c",
                 true},
        Terminal{"tmux_with_sixel",
                 "tmux-256color",
                 true,
                 false,
                 {80, 24, 800, 480},
                 "\x1bP>|tmux 3.4\x1b\\\x1b[>84;0;0c\x1b[?1;2;4c",
                 "",
                 DriverKind::sixel,
                 800,
                 460},
        Terminal{"tmux_unannounced_after_sudo",
                 "xterm-256color",
                 false,
                 false,
                 {80, 24, 800, 480},
                 "\x1bP>|tmux 3.3a\x1b\\\x1b[>84;0;0c\x1b[?1;2c",
                 kKittyOk + "\x1b[?1;2c",
                 DriverKind::braille,
                 0,
                 0},
        Terminal{"screen",
                 "screen",
                 false,
                 true,
                 {80, 24, 800, 480},
                 "\x1b[>83;40800;0c\x1b[?1;2c",
                 "",
                 DriverKind::braille,
                 0,
                 0},
        Terminal{"screen_unannounced_over_ssh",
                 "xterm",
                 false,
                 false,
                 {80, 24, 800, 480},
                 "\x1b[>83;40800;0c\x1b[?1;2c",
                 kKittyOk + "\x1b[?1;2c",
                 DriverKind::braille,
                 0,
                 0},
        Terminal{"linux_console",
                 "linux",
                 false,
                 false,
                 {80, 25, 640, 400},
                 "",
                 "",
                 DriverKind::half_blocks,
                 0,
                 0},
        Terminal{"libvterm", "xterm", false, false, k80x24, "\x1b[?1;2c", "\x1b[?1;2c",
                 DriverKind::braille, 0, 0},
        Terminal{
            "silent", "xterm", false, false, {80, 24, 800, 480}, "", "", DriverKind::braille, 0, 0},
        Terminal{"lying_pixel_size",
                 "xterm",
                 false,
                 false,
                 {80, 24, 64000, 65535},
                 "\x1b[4;65536;64000t\x1b[?62;4c",
                 kKittyOk + "\x1b[?62;4c",
                 DriverKind::braille,
                 0,
                 0},
        Terminal{"lying_about_plausible_cells",  // 256 x 512 px cells, 64000 x 65536 px
                 "xterm-kitty",
                 false,
                 false,
                 {250, 128, 64000, 65536},
                 "\x1b[?62;c",
                 kKittyOk + "\x1b[?62;c",
                 DriverKind::braille,
                 0,
                 0},
        Terminal{"lying_cell_grid",
                 "xterm",
                 false,
                 false,
                 {65535, 65535, 0, 0},
                 "\x1b[6;20;10t\x1b[?62;4c",
                 kKittyOk + "\x1b[?62;4c",
                 DriverKind::braille,
                 0,
                 0},
        Terminal{"huge_but_real_surface",
                 "xterm-kitty",
                 false,
                 false,
                 {1000, 400, 10000, 8000},
                 "\x1b[?62;c",
                 kKittyOk + "\x1b[?62;c",
                 DriverKind::kitty,
                 8192,
                 8000},
        Terminal{"huge_but_real_sixel_surface",  // 10 x 20 px cells
                 "foot",
                 false,
                 false,
                 {1000, 500, 10000, 10000},
                 "\x1b[?62;4;22c",
                 "\x1b[?62;4;22c",
                 DriverKind::sixel,
                 8192,
                 8192}),
    [](const testing::TestParamInfo<Terminal>& test) { return std::string(test.param.name); });

TEST(DriverChoice, TheLocaleMattersOnlyForCells) {
  bgi::Capabilities caps;
  caps.kitty_graphics = true;
  bgi::Environment env{"xterm-kitty", false, false, bgi::Charset::latin1, {80, 24, 800, 456}};
  EXPECT_EQ(int(bgi::choose_driver(caps, env).kind), int(DriverKind::kitty));
  caps.kitty_graphics = false;
  EXPECT_EQ(int(bgi::choose_driver(caps, env).kind), int(DriverKind::ascii_cells));
}

}  // namespace
