#include "bgi/pane_watch.h"

#include <algorithm>

namespace bgi {

namespace {

// Asked this often while nothing else goes out: a pane shown again gets
// its picture back within a second, for a few bytes a second. A pane hidden
// and shown again between two queries goes unnoticed.
constexpr auto kAskInterval = std::chrono::milliseconds(200);
// An answer not come after this long, or several times the slowest one
// seen, was never asked for: a busy terminal answers late, but it answers.
constexpr auto kLeastPatience = std::chrono::milliseconds(300);
constexpr int kSlowestTimes = 4;

}  // namespace

void PaneWatch::query_sent(Clock::time_point now) {
  unanswered_.push_back(now);
  last_sent_ = now;
}

bool PaneWatch::came_back(unsigned long seen, Clock::time_point now) {
  bool back = false;
  for (; seen_ < seen; ++seen_) {
    if (hidden_) {
      // The pane is back, or the terminal was slower than the patience:
      // drawn anew either way.
      back = true;
      hidden_ = false;
      if (!unanswered_.empty()) unanswered_.pop_front();
      continue;
    }
    if (unanswered_.empty()) continue;  // a query given up on, answered after all
    // The slowest of the recent answers, halved by each quicker one: one
    // slow frame is soon forgotten.
    slowest_ = std::max(now - unanswered_.front(), slowest_ / 2);
    unanswered_.pop_front();
  }
  if (!unanswered_.empty() && now - unanswered_.front() > patience()) {
    hidden_ = true;
    unanswered_.clear();
  }
  return back;
}

std::size_t PaneWatch::owed(unsigned long seen, Clock::time_point now) const {
  std::size_t answered = std::min<std::size_t>(seen - std::min(seen, seen_), unanswered_.size());
  if (answered == unanswered_.size() || now - unanswered_[answered] > patience()) return 0;
  return unanswered_.size() - answered;
}

bool PaneWatch::ask_due(Clock::time_point now) const {
  return unanswered_.empty() && now - last_sent_ >= kAskInterval;
}

Clock::duration PaneWatch::patience() const {
  return std::max<Clock::duration>(kLeastPatience, slowest_ * kSlowestTimes);
}

}  // namespace bgi
