#include "session/startup.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "detection/driver_choice.h"
#include "drivers/pixel_drivers.h"
#include "text/charset.h"
#include "tty/keyboard.h"

namespace bgi {

namespace {

// Long enough for a terminal at the far end of a slow SSH connection.
constexpr auto kDetectionTimeout = std::chrono::milliseconds(1000);

// What the environment says of the terminal, but for its size: inside
// tmux where the tmux server said so, not where TMUX merely is set.
Environment environment(bool in_tmux) {
  const char* term = std::getenv("TERM");
  return {term ? term : "", in_tmux, Charset::utf8, {}};
}

// The cell size of the tmux client that shows the pane, where the terminal
// around tmux answered through it but did not say its cell: its kernel's
// pixels, which tmux knows from the moment the client attached, while the
// pane's own pixels are tmux's guess until its window's size changes.
void take_client_cell(const TmuxPane& pane, Capabilities& caps) {
  std::optional<TmuxClient> client = sole_client(pane.state);
  if (!caps.outer_answered || caps.cell_width > 0 || !client) return;
  caps.cell_width = client->cell_width;
  caps.cell_height = client->cell_height;
}

}  // namespace

const char* why_no_graphics(const Terminal* terminal) {
  std::string_view term = environment(false).term;
  if (terminal == nullptr) return "kein Terminal (/dev/tty fehlt)";
  if (term.empty()) return "TERM ist nicht gesetzt";
  if (term == "dumb") return "TERM=dumb kann keine Grafik";
  return nullptr;
}

Capabilities ask_terminal(Terminal& terminal, const std::optional<TmuxPane>& pane) {
  QueryPlan plan = plan_queries(environment(pane.has_value()).term, pane.has_value());
  plan.outer = pane && answers_come_back(pane->state);
  TerminalSize kernel_size;
  plan.window_size = !terminal.size(kernel_size);
  Capabilities caps = detect(terminal, keyboard(), plan, kDetectionTimeout);
  if (pane) take_client_cell(*pane, caps);
  return caps;
}

ChosenDriver driver_for(const Terminal& terminal, const Capabilities& caps, bool in_tmux) {
  Environment env = environment(in_tmux);
  env.charset = terminal_charset();
  env.size = size_of(terminal, caps);
  DriverChoice choice = choose_driver(caps, env);
  std::unique_ptr<Driver> driver = make_driver(
      choice, env.size, env.charset, kitty_first_image_id(static_cast<unsigned long>(::getpid())));
  if (!driver) {
    choice = choose_cells(env);
    driver = make_driver(choice, env.size, env.charset, 0);
  }
  return {std::move(driver), driver_number(choice.kind)};
}

TerminalSize size_of(const Terminal& terminal, const Capabilities& said) {
  TerminalSize size;
  if (terminal.size(size)) return size;
  return said_window_size(said);
}

}  // namespace bgi
