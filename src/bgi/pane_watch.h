// Whether the tmux pane still shows the picture passed through to the
// terminal around it. tmux passes strings on only while the pane is shown,
// and when it shows the pane again (back from another window, a client
// attaching) it writes the pane's text over the images. A DA1 query passed
// through is answered by the outer terminal only while the pane is shown:
// one that goes unanswered, then an answer, say the pane was hidden and is
// back. A plain object told what happens, each thing with its time point.
#pragma once

#include <cstddef>
#include <deque>

#include "bgi/clock.h"

namespace bgi {

class PaneWatch {
 public:
  // `seen`: the outer terminal's DA1 answers counted so far.
  explicit PaneWatch(unsigned long seen) : seen_(seen) {}

  // A query passed through has gone out whole at `now`.
  void query_sent(Clock::time_point now);
  // The outer terminal has answered `seen` times in all, as of `now`. True
  // when the pane was hidden and is shown again: the picture is to be
  // drawn anew.
  bool came_back(unsigned long seen, Clock::time_point now);

  // With `seen` answers in all: whether no answer is owed, or the one owed
  // has been awaited so long that tmux must have dropped its query, so
  // that nothing need wait for it.
  bool caught_up(unsigned long seen, Clock::time_point now) const { return owed(seen, now) == 0; }
  // With `seen` answers in all: the answers still owed, while awaited.
  std::size_t owed(unsigned long seen, Clock::time_point now) const;
  // Whether to ask again while nothing else goes out: nothing is owed,
  // and a while has passed since the last query.
  bool ask_due(Clock::time_point now) const;

 private:
  Clock::duration patience() const;

  std::deque<Clock::time_point> unanswered_;  // when each query still owed went out
  unsigned long seen_;
  bool hidden_ = false;
  Clock::duration slowest_{};  // what recent answers took, at most
  Clock::time_point last_sent_{};
};

}  // namespace bgi
