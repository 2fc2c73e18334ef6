// Keystrokes that arrived from the terminal and are not yet taken.
#pragma once

#include <optional>
#include <string>

#include "bgi/clock.h"
#include "bgi/terminal.h"

namespace bgi {

class Keyboard {
 public:
  // Takes in what the terminal has sent, without waiting, and drops the
  // replies to queries among it. False when the terminal has gone away.
  bool take_input(Terminal& terminal);
  // How long the rest of a sequence may take before its start counts as a
  // key of its own (a lone Escape).
  static constexpr Clock::duration kSequenceWait = std::chrono::milliseconds(50);

  // True when a whole keystroke is waiting, or the start of one that has
  // waited kSequenceWait for its rest.
  bool key_waiting(Clock::time_point now = Clock::now());
  // Removes the first keystroke, whole; `complete_now` takes a partial one
  // as it is. Returns its first byte, or -1 when none is waiting.
  int take_key(bool complete_now);
  // Drops the terminal replies among the input; keys stay.
  void drop_replies();
  // Input that was read elsewhere, in the order it came.
  void add(std::string_view bytes) { input_.append(bytes); }
  // How many DA1 answers were dropped among the replies so far.
  unsigned long device_attributes_seen() const { return device_attributes_seen_; }

 private:
  std::string input_;
  std::optional<Clock::time_point> partial_since_;
  unsigned long device_attributes_seen_ = 0;
};

// The keyboard of the controlling terminal.
Keyboard& keyboard();

}  // namespace bgi
