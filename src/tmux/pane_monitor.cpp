#include "tmux/pane_monitor.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>

namespace bgi {

namespace {

// The tmux server answers in a few milliseconds; one that does not answer
// in this time is taken not to know.
constexpr auto kStateAtStartWait = std::chrono::milliseconds(500);

// Whether the device `path` names is the one `terminal` is open on. Opened
// as /dev/tty, the terminal's own device is what TIOCGDEV tells.
bool is_device_of(std::string_view path, const Terminal& terminal) {
  struct stat named {};
  unsigned int device = 0;
  return ::stat(std::string(path).c_str(), &named) == 0 && S_ISCHR(named.st_mode) &&
         ::ioctl(terminal.fd(), TIOCGDEV, &device) == 0 && named.st_rdev == dev_t(device);
}

}  // namespace

std::optional<TmuxPane> tmux_pane(const Terminal& terminal) {
  const char* id = std::getenv("TMUX_PANE");
  if (std::getenv("TMUX") == nullptr || id == nullptr || !is_tmux_pane_id(id)) return std::nullopt;
  std::optional<std::string> said =
      run_tmux(tmux_pane_state_arguments(id), Clock::now() + kStateAtStartWait);
  std::optional<TmuxPaneState> state = said ? parse_tmux_pane_state(*said) : std::nullopt;
  if (!state || !is_device_of(state->tty, terminal)) return std::nullopt;
  return TmuxPane{id, *state};
}

PaneMonitor::PaneMonitor(std::string pane_id, const TmuxPaneState& at_start,
                         Clock::time_point read_at)
    : pane_id_(std::move(pane_id)), watch_(at_start, read_at) {}

bool PaneMonitor::redraw_due(Clock::time_point now) {
  if (reading_.running()) {
    std::optional<std::string> said = reading_.poll(now);
    if (!reading_.done()) return false;
    return watch_.read(said ? parse_tmux_pane_state(*said) : std::nullopt);
  }
  if (!watch_.read_due(now)) return false;
  watch_.read_started(now);
  if (!reading_.start(tmux_pane_state_arguments(pane_id_), now + PaneWatch::kReadLimit))
    watch_.read(std::nullopt);  // not known: as it was
  return false;
}

}  // namespace bgi
