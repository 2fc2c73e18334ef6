/*
 * Compares each reading of the pane with the last one known and asks for a new picture when a
 * client newly shows it or it moved while shown. A reading runs through read_due, read_started and
 * read; drawing and drawn bracket a resize picture.
 */
#include "tmux/pane_watch.h"

#include <algorithm>

namespace bgi {

PaneWatch::PaneWatch(const TmuxPaneState& at_start, Clock::time_point read_at)
    : showing_(clients_showing(at_start)),
      left_(at_start.left),
      top_(at_start.top),
      last_started_(read_at) {}

bool PaneWatch::read_due(Clock::time_point now) const {
  return !reading_ && now - last_started_ >= kReadInterval;
}

void PaneWatch::read_started(Clock::time_point now) {
  reading_ = true;
  last_started_ = now;
}

bool PaneWatch::read(const std::optional<TmuxPaneState>& state) {
  reading_ = false;
  if (!state) return false;  // not known: as it was
  std::vector<std::string> showing = clients_showing(*state);
  bool moved = state->left != left_ || state->top != top_;
  // Both lists must be sorted for std::includes; clients_showing sorts them.
  bool newly_shown =
      !std::includes(showing_.begin(), showing_.end(), showing.begin(), showing.end());
  showing_ = std::move(showing);
  left_ = state->left, top_ = state->top;
  if (drawn_unread_) {  // these clients have the picture drawn anew
    // With the picture out at 12, a reading started at 10 keeps the flag set, one started at 12
    // clears it.
    drawn_unread_ = last_started_ < drawn_at_;
    return false;
  }
  return !showing_.empty() && (newly_shown || moved);
}

void PaneWatch::drawing() {
  drawn_unread_ = true;
  drawn_at_ = Clock::time_point::max();  // a reading started now began before it went out
}

void PaneWatch::drawn(Clock::time_point written) {
  drawn_at_ = written;
}

}  // namespace bgi
