// Keystrokes that arrived from the terminal and are not yet taken.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tty/clock.h"
#include "tty/keys.h"
#include "tty/terminal.h"

namespace bgi {

class Keyboard {
 public:
  // Takes in what the terminal has sent, without waiting, and drops the
  // replies to queries among it. False when the terminal has gone away.
  bool take_input(Terminal& terminal);
  // How long the rest of a sequence may take before its start counts as a
  // key of its own (a lone Escape).
  static constexpr Clock::duration kSequenceWait = std::chrono::milliseconds(50);
  // While the terminal owes answers, a sequence that may be one of them is
  // waited for as long as its bytes keep coming at most kReplyGap apart, up
  // to kReplyWait in all: a slow link brings an answer a byte at a time.
  // The rest of an answer that a key came into the middle of is awaited
  // kReplyGap after its last byte.
  static constexpr Clock::duration kReplyGap = std::chrono::milliseconds(400);
  static constexpr Clock::duration kReplyWait = std::chrono::seconds(5);

  // True when a whole keystroke is waiting, or the start of one that has
  // waited long enough for its rest (see above).
  bool key_waiting(Clock::time_point now = Clock::now());
  // Removes the first keystroke, whole; `complete_now` takes a partial one
  // as it is. Returns its first byte, or -1 when none is waiting.
  int take_key(bool complete_now);
  // Input that was read elsewhere, in the order it came, at `arrived`; the
  // replies among it are dropped.
  void add(std::string_view bytes, Clock::time_point arrived = Clock::now());
  // How many DA1 answers were dropped among the replies so far.
  unsigned long device_attributes_seen() const { return device_attributes_seen_; }
  // How many DA1 answers will have been seen once the terminal has
  // answered every query sent so far.
  void expect_device_attributes(unsigned long total) { device_attributes_due_ = total; }
  // Among the queries sent so far are some that ask for answers of `kinds`
  // too (the detection's, a window-size query): each round of queries ends
  // with DA1, so those may come until every DA1 answer expected now has.
  void expect_answers(const Owed& kinds);
  // What the terminal may still send: DA1 and whatever expect_answers said,
  // as long as any DA1 answer is owed; nothing known when none is.
  std::optional<Owed> owed() const;
  // From now on keeps each reply it drops, for take_collected_replies,
  // which returns them in order and stops collecting.
  void collect_replies() { collecting_ = true; }
  std::vector<std::string> take_collected_replies();

 private:
  void arrive(std::string_view bytes, Clock::time_point arrived);
  void sort_input(Clock::time_point now);
  std::string continue_interrupted(std::string_view bytes, Clock::time_point now);
  void take_reply(std::string_view reply);
  bool replies_owed() const { return device_attributes_seen_ < device_attributes_due_; }

  // Whole keystrokes, each judged so by what was owed when it came, and
  // after them what is not whole yet: the start of a sequence, and what
  // came after it.
  std::deque<std::string> keys_;
  std::string pending_;
  std::optional<Clock::time_point> partial_since_;  // when the sequence in front began
  Clock::time_point last_arrival_;
  // An owed answer that a key came into the middle of, as far as it has
  // come; what continues it is its, whatever else comes is keys.
  std::string interrupted_;
  Clock::time_point interrupted_last_byte_;
  unsigned long device_attributes_seen_ = 0;
  unsigned long device_attributes_due_ = 0;
  // The DA1 answers seen once those of other kinds can no longer come.
  unsigned long control_sequences_until_ = 0;
  unsigned long strings_until_ = 0;
  bool collecting_ = false;
  std::vector<std::string> collected_;
};

// The keyboard of the controlling terminal.
Keyboard& keyboard();

}  // namespace bgi
