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

// What the environment says of the terminal, but for its size.
Environment environment() {
  const char* term = std::getenv("TERM");
  return {term ? term : "",
          std::getenv("TMUX") != nullptr,
          std::getenv("STY") != nullptr,
          Charset::utf8,
          {}};
}

}  // namespace

const char* why_no_graphics(const Terminal* terminal) {
  std::string_view term = environment().term;
  if (terminal == nullptr) return "kein Terminal (/dev/tty fehlt)";
  if (term.empty()) return "TERM ist nicht gesetzt";
  if (term == "dumb") return "TERM=dumb kann keine Grafik";
  return nullptr;
}

Capabilities ask_terminal(Terminal& terminal, const std::optional<TmuxPane>& pane) {
  Environment env = environment();
  QueryPlan plan = plan_queries(env.term, env.in_tmux, env.in_screen);
  if (pane && pane->state)
    plan.outer = answers_come_back(*pane->state) ? OuterAsk::safe : OuterAsk::unsafe;
  TerminalSize kernel_size;
  plan.window_size = !terminal.size(kernel_size);
  return detect(terminal, keyboard(), plan, kDetectionTimeout);
}

ChosenDriver driver_for(const Terminal& terminal, const Capabilities& caps) {
  Environment env = environment();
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
