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
#include "recorded_answers.h"
#include "tmux/passthrough.h"
#include "tty/keyboard.h"
#include "tty/keys.h"
#include "tty/terminal.h"

namespace {

using bgi::DriverKind;
using namespace recorded;

struct Terminal {
  const char* name;
  const char* term;
  bool in_tmux = false;       // the tmux server says the program's pane is this terminal
  bgi::TerminalSize size;     // from the kernel
  std::string identity = "";  // answers to the first round
  std::string kitty = "";     // answers to the kitty round, when it is asked
  DriverKind expected;
  unsigned width = 0, height = 0;  // of the surface; 0 for cells
  std::string outer = "";          // answers to the round through tmux, tmux's own first
  bool through_tmux = false;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the struct's raw bytes.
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
  bgi::QueryPlan plan = bgi::plan_queries(t.term, t.in_tmux);
  plan.outer = t.in_tmux;  // a row inside tmux stands for a pane the server calls safe
  bgi::Environment env{t.term, t.in_tmux, bgi::Charset::utf8, t.size};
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

// A kernel that knows the character grid but no pixels. foot then gets its surface from its own
// replies, 800 x 456 with rows of 19 px; libvterm reports neither pixels nor graphics and ends
// with braille.
const bgi::TerminalSize k80x24{80, 24, 0, 0};

// Each terminal as it was seen: its environment, its answers to each
// round, and the driver it must get, of a surface of width x height.
// clang-format off
const Terminal kTerminals[] = {
    {.name = "xterm_vt340", .term = "xterm", .size = {80, 24, 804, 484},
     .identity = kXtermIdentity + kPixels800x480 + kLargestSixel800x480 + kXtermVt340Da1,
     .kitty = kXtermVt340Da1, .expected = DriverKind::sixel, .width = 800, .height = 460},
    {.name = "xterm_vt340_default_resources", .term = "xterm", .size = {80, 24, 804, 484},
     .identity = kXtermIdentity + kLargestSixel800x480 + kXtermVt340Da1,
     .kitty = kXtermVt340Da1, .expected = DriverKind::sixel, .width = 800, .height = 460},
    {.name = "xterm_without_sixel", .term = "xterm-256color", .size = {80, 24, 804, 484},
     .identity = kXtermIdentity + kPixels800x480 + kXtermDa1, .kitty = kXtermDa1,
     .expected = DriverKind::braille},
    {.name = "kitty", .term = "xterm-kitty", .size = {80, 24, 800, 456},
     .identity = kKittyIdentity + kPixels800x456 + kKittyDa1, .kitty = kKittyOk + kKittyDa1,
     .expected = DriverKind::kitty, .width = 800, .height = 456},
    {.name = "kitty_large", .term = "xterm-kitty", .size = {380, 112, 3800, 2128},
     .identity = kKittyDa1, .kitty = kKittyOk + kKittyDa1,
     .expected = DriverKind::kitty, .width = 3800, .height = 2128},
    {.name = "mlterm", .term = "xterm", .size = {80, 24, 800, 456},
     .identity = kPixels800x456 + kSixelColours + kMltermDa1, .kitty = kMltermDa1,
     .expected = DriverKind::sixel, .width = 800, .height = 437},
    {.name = "foot_zero_ioctl", .term = "foot", .size = k80x24,
     .identity = kFootIdentity + kPixels800x456 + kSixelColours + kLargestSixel800x456 + kFootDa1,
     .kitty = kFootDa1, .expected = DriverKind::sixel, .width = 800, .height = 437},
    {.name = "konsole_base_kitty_only", .term = "xterm-256color", .size = {80, 24, 800, 480},
     .identity = kKonsoleIdentity + kKonsoleDa1, .kitty = kKittyOk + kKonsoleDa1,
     .expected = DriverKind::kitty, .width = 800, .height = 480},
    {.name = "alacritty", .term = "alacritty", .size = {80, 24, 800, 480},
     .identity = kAlacrittyIdentity + kAlacrittyDa1, .kitty = kAlacrittyDa1,
     .expected = DriverKind::braille},
    {.name = "xtermjs_stable_image_addon", .term = "xterm-256color", .size = {80, 24, 800, 456},
     .identity = kPixels800x456 + kLargestSixel800x456 + kXtermjsDa1, .kitty = kXtermjsDa1,
     .expected = DriverKind::sixel, .width = 800, .height = 437},
    {.name = "xtermjs_beta_kitty_addon", .term = "xterm-256color", .size = {80, 24, 800, 456},
     .identity = kPixels800x456 + kLargestSixel800x456 + kXtermjsDa1,
     .kitty = kKittyOk + kXtermjsDa1, .expected = DriverKind::kitty, .width = 800, .height = 456},
    {.name = "wezterm", .term = "xterm-256color", .size = {80, 24, 800, 480},
     .identity = kWeztermIdentity + kWeztermDa1, .kitty = kKittyOk + kWeztermDa1,
     .expected = DriverKind::kitty, .width = 800, .height = 480},
    {.name = "ghostty_base_kitty_only", .term = "xterm-ghostty", .size = {80, 24, 800, 480},
     .identity = kGhosttyIdentity + kGhosttyDa1, .kitty = kKittyOk + kGhosttyDa1,
     .expected = DriverKind::kitty, .width = 800, .height = 480},
    {.name = "tmux", .term = "tmux-256color", .in_tmux = true, .size = {80, 24, 800, 480},
     .identity = kTmuxRound, .kitty = kKittyOk + kVt100Da1, .expected = DriverKind::braille},
    // tmux 3.3a inside xterm -ti vt340, a status line below the pane
    {.name = "tmux_passthrough_on_in_xterm_vt340", .term = "tmux-256color", .in_tmux = true,
     .size = {80, 23, 800, 460}, .identity = kTmuxRound,
     .expected = DriverKind::sixel, .width = 800, .height = 440,
     .outer = kVt100Da1 + kCell10x20 + kLargestSixel800x480 + kXtermVt340Da1, .through_tmux = true},
    {.name = "tmux_passthrough_on_in_foot", .term = "tmux-256color", .in_tmux = true,
     .size = {80, 24, 560, 336}, .identity = kTmuxRound,
     .expected = DriverKind::sixel, .width = 560, .height = 322,
     .outer = kVt100Da1 + kCell7x14 + "\x1b[?2;0;560;336S" + kFootDa1, .through_tmux = true},
    // before tmux has learnt the outer terminal's cell size (on a loaded
    // machine), the pane's pixels are tmux's default guess
    {.name = "tmux_passthrough_on_in_foot_pixels_guessed", .term = "tmux-256color",
     .in_tmux = true, .size = {80, 24, 1280, 768}, .identity = kTmuxRound,
     .expected = DriverKind::sixel, .width = 560, .height = 322,
     .outer = kVt100Da1 + kCell7x14 + "\x1b[?2;0;560;336S" + kFootDa1, .through_tmux = true},
    {.name = "tmux_passthrough_off_in_xterm_vt340", .term = "tmux-256color", .in_tmux = true,
     .size = {80, 23, 800, 460}, .identity = kTmuxRound, .expected = DriverKind::braille,
     .outer = kVt100Da1},
    {.name = "tmux_3_2_cannot_pass_strings_on", .term = "tmux-256color", .in_tmux = true,
     .size = {80, 23, 800, 460}, .identity = kTmux32Identity + kVt100Da1,
     .expected = DriverKind::braille, .outer = kVt100Da1 + kCell10x20 + kXtermVt340Da1},
    {.name = "tmux_passthrough_on_in_kitty", .term = "tmux-256color", .in_tmux = true,
     .size = {80, 23, 800, 437}, .identity = kTmuxRound, .expected = DriverKind::braille,
     .outer = kVt100Da1 + kCell10x19 + kKittyDa1},
    // the tmux server cannot say where the outer answers would go: not asked
    {.name = "tmux_passthrough_unannounced_after_sudo", .term = "xterm-256color",
     .size = {80, 23, 800, 460}, .identity = kTmuxRound, .kitty = kKittyOk + kVt100Da1,
     .expected = DriverKind::braille,
     .outer = kVt100Da1 + kCell10x20 + kLargestSixel800x480 + kXtermVt340Da1},
    {.name = "tmux_with_sixel", .term = "tmux-256color", .in_tmux = true,
     .size = {80, 24, 800, 480}, .identity = kTmux34Identity + kTmux34Da1,
     .expected = DriverKind::sixel, .width = 800, .height = 460},
    {.name = "tmux_unannounced_after_sudo", .term = "xterm-256color", .size = {80, 24, 800, 480},
     .identity = kTmuxRound, .kitty = kKittyOk + kVt100Da1, .expected = DriverKind::braille},
    {.name = "screen", .term = "screen", .size = {80, 24, 800, 480},
     .identity = kScreenIdentity + kVt100Da1, .expected = DriverKind::braille},
    {.name = "screen_unannounced_over_ssh", .term = "xterm", .size = {80, 24, 800, 480},
     .identity = kScreenIdentity + kVt100Da1, .kitty = kKittyOk + kVt100Da1,
     .expected = DriverKind::braille},
    {.name = "linux_console", .term = "linux", .size = {80, 25, 640, 400},
     .expected = DriverKind::half_blocks},
    {.name = "libvterm", .term = "xterm", .size = k80x24, .identity = kVt100Da1,
     .kitty = kVt100Da1, .expected = DriverKind::braille},
    {.name = "silent", .term = "xterm", .size = {80, 24, 800, 480},
     .expected = DriverKind::braille},
    {.name = "lying_pixel_size", .term = "xterm", .size = {80, 24, 64000, 65535},
     .identity = "\x1b[4;65536;64000t" + kSixelDa1, .kitty = kKittyOk + kSixelDa1,
     .expected = DriverKind::braille},
    // 256 x 512 px cells, 64000 x 65536 px
    {.name = "lying_about_plausible_cells", .term = "xterm-kitty", .size = {250, 128, 64000, 65536},
     .identity = kKittyDa1, .kitty = kKittyOk + kKittyDa1, .expected = DriverKind::braille},
    {.name = "lying_cell_grid", .term = "xterm", .size = {65535, 65535, 0, 0},
     .identity = kCell10x20 + kSixelDa1, .kitty = kKittyOk + kSixelDa1,
     .expected = DriverKind::braille},
    {.name = "huge_but_real_surface", .term = "xterm-kitty", .size = {1000, 400, 10000, 8000},
     .identity = kKittyDa1, .kitty = kKittyOk + kKittyDa1,
     .expected = DriverKind::kitty, .width = 8192, .height = 8000},
    // 10 x 20 px cells
    {.name = "huge_but_real_sixel_surface", .term = "foot", .size = {1000, 500, 10000, 10000},
     .identity = kFootDa1, .kitty = kFootDa1, .expected = DriverKind::sixel, .width = 8192,
     .height = 8192},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Terminals, DriverChoiceTest, testing::ValuesIn(kTerminals),
                         [](const testing::TestParamInfo<Terminal>& test) {
                           return std::string(test.param.name);
                         });

// The locale decides only among cells, before the Linux console; where a
// pixel driver cannot be made, the cells are the same as with no answers.
TEST(DriverChoice, TheLocaleMattersOnlyForCells) {
  struct Case {
    const char* term;
    bool kitty;
    bgi::Charset charset;
    DriverKind expected, cells;
  };
  const Case cases[] = {
      {"xterm-kitty", true, bgi::Charset::latin1, DriverKind::kitty, DriverKind::ascii_cells},
      {"xterm-kitty", false, bgi::Charset::latin1, DriverKind::ascii_cells,
       DriverKind::ascii_cells},
      {"xterm-kitty", true, bgi::Charset::utf8, DriverKind::kitty, DriverKind::braille},
      {"linux", false, bgi::Charset::latin1, DriverKind::ascii_cells, DriverKind::ascii_cells},
      {"linux", false, bgi::Charset::utf8, DriverKind::half_blocks, DriverKind::half_blocks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + (c.kitty ? ", kitty answered, " : ", ") +
                 (c.charset == bgi::Charset::utf8 ? "UTF-8" : "Latin-1"));
    bgi::Capabilities caps;
    caps.kitty_graphics = c.kitty;
    bgi::Environment env{c.term, false, c.charset, {80, 24, 800, 456}};
    EXPECT_EQ(int(bgi::choose_driver(caps, env).kind), int(c.expected));
    EXPECT_EQ(int(bgi::choose_cells(env).kind), int(c.cells));
  }
}

}  // namespace
