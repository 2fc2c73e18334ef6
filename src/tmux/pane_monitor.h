// All that the session needs of tmux while plotting: the program's pane as
// the environment names it, and a watch on it that reads its state with
// the tmux command now and then, never waiting, and says when tmux has
// drawn over the picture (see pane_watch.h for the rules).
#pragma once

#include <optional>
#include <string>

#include "tmux/pane_watch.h"
#include "tmux/tmux_command.h"
#include "tmux/tmux_pane.h"
#include "tty/clock.h"
#include "tty/terminal.h"

namespace bgi {

// The tmux pane the program runs in: the one the environment names ($TMUX
// and $TMUX_PANE), where the tmux server says it gives its program
// `terminal`, with its state as the server told it. None outside tmux,
// where the server cannot be asked or does not answer in time, and where
// the variables were inherited by a terminal opened from inside tmux.
struct TmuxPane {
  std::string id;
  TmuxPaneState state;
};
std::optional<TmuxPane> tmux_pane(const Terminal& terminal);

class PaneMonitor {
 public:
  // `at_start`: the pane's state read by `read_at`, before graphics mode.
  PaneMonitor(std::string pane_id, const TmuxPaneState& at_start, Clock::time_point read_at);

  // Called often, with the time: starts a reading when one is due, takes
  // one that has ended. True when the picture is to be drawn anew.
  bool redraw_due(Clock::time_point now);

  // The whole picture is being drawn anew for a resize; it had all gone to
  // the terminal by `written`: the clients that show the pane then have it.
  void drawing() { watch_.drawing(); }
  void drawn(Clock::time_point written) { watch_.drawn(written); }

  // Kills a reading still running.
  void stop() { reading_.stop(); }

 private:
  std::string pane_id_;
  PaneWatch watch_;
  TmuxCommand reading_;
};

}  // namespace bgi
