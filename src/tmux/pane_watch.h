// Whether the tmux pane still shows the picture passed through to the
// terminal around it. tmux passes strings on only to the clients that
// show the pane, and when a client shows it again (back from another
// window, out of a mode, a zoom undone, a client attaching) it writes the
// pane's text over the images. The pane's state is read with the tmux
// command now and then; a client that shows the pane and did not at the
// last reading, or the pane moved while shown, means the picture is to be
// drawn anew. A picture drawn anew for a resize (a client attaching under
// tmux's window-size latest) goes to every client that shows the pane when
// tmux passes it on, which the first reading made after it has gone out
// tells: that reading, and any made before it went out, is no cause for
// another. A plain object told what happens, each
// thing with its time point.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tmux/tmux_pane.h"
#include "tty/clock.h"

namespace bgi {

class PaneWatch {
 public:
  // How often the state is read: a pane shown again gets its picture back
  // within a second.
  static constexpr auto kReadInterval = std::chrono::milliseconds(250);
  // How long one reading may take before it is given up.
  static constexpr auto kReadLimit = std::chrono::milliseconds(500);

  // `at_start`: the state read before graphics mode started, by `read_at`.
  PaneWatch(const TmuxPaneState& at_start, Clock::time_point read_at);

  // Whether to start a reading at `now`: none is running and the last one
  // started kReadInterval ago.
  bool read_due(Clock::time_point now) const;
  void read_started(Clock::time_point now);
  // A reading has ended with `state`, or with none when it failed. True
  // when the picture is to be drawn anew.
  bool read(const std::optional<TmuxPaneState>& state);
  // The whole picture is being drawn anew for a resize; it had all gone to
  // the terminal by `written`.
  void drawing();
  void drawn(Clock::time_point written);

 private:
  std::vector<std::string> showing_;  // the clients that showed the pane, sorted
  int left_, top_;
  bool reading_ = false;
  Clock::time_point last_started_;
  // Until a reading started after the last picture drawn for a resize has
  // ended, readings say who has that picture.
  bool drawn_unread_ = false;
  Clock::time_point drawn_at_;
};

}  // namespace bgi
