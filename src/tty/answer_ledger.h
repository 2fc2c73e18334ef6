// The answers the terminal still owes, in one place: the DA1 answers of
// the detection's rounds that have not come, one for each fence or query
// round that has gone out whole, and the other kinds of answer such a
// round asks for. Told what happens to the output, it tells the two that
// must know: the keyboard, which then takes a slowly arriving answer for
// one (and which counts the answers that come), and a fatal signal's
// handler, which reads them before it gives the terminal back, so that
// none reaches the shell. It keeps no clock: every time point is given.
#pragma once

#include <cstdint>

#include "tty/clock.h"
#include "tty/keyboard.h"
#include "tty/keys.h"

namespace bgi {

class AnswerLedger {
 public:
  // How long the end waits for the answers still owed: a terminal that has
  // never answered may never do; one that has answered before may still be
  // busy with a large frame, and its answer will come, so it is given longer.
  static constexpr auto kUnansweredWait = std::chrono::milliseconds(1000);
  static constexpr auto kAnsweringWait = std::chrono::milliseconds(5000);

  // `keyboard`: where the answers arrive. `unanswered`: the detection's
  // rounds whose DA1 answer has not come, which may still bring answers of
  // any kind; `has_answered`: the terminal has answered a round at least.
  AnswerLedger(Keyboard& keyboard, unsigned long unanswered, bool has_answered);

  // A fence (a DA1 query alone) was queued, all of it written once the
  // output has written `end` bytes in all. Only one is queued at a time.
  void fence_queued(std::uint64_t end);
  // Queries ending with DA1 were queued, as a fence is, that also ask for
  // answers of `kinds`: those may come until their DA1 answer has.
  void queries_queued(std::uint64_t end, const Owed& kinds);
  // The output has written `written` bytes in all: a fence written whole
  // is owed its answer.
  void output_written(std::uint64_t written);
  // What the output held beyond `written` bytes is dropped: a fence cut
  // off with it is never answered.
  void output_dropped(std::uint64_t written);
  // The keyboard has taken input: answers among it are owed no longer.
  void input_taken() { publish(); }

  // Whether every answer owed has come (a fence still queued is not owed).
  bool answered() const { return keyboard_.device_attributes_seen() >= due_; }
  bool has_answered() const { return has_answered_; }
  // Until when the end, asked at `now`, waits for the answers still owed.
  Clock::time_point end_wait_deadline(Clock::time_point now) const;

 private:
  // How many answers will have been seen once every one owed has come, a
  // fence still queued included.
  unsigned long due_with_queued() const { return due_ + (fence_queued_ ? 1 : 0); }
  // Tells the keyboard and the signal handler. A fence still queued counts
  // already, since a signal may come the moment it has gone out: too many
  // costs the handler only its short wait, too few leaves an answer for
  // the shell.
  void publish() const;

  Keyboard& keyboard_;
  unsigned long due_;  // the answers seen once every one owed has come
  bool has_answered_;
  bool fence_queued_ = false;
  std::uint64_t fence_end_ = 0;
};

}  // namespace bgi
