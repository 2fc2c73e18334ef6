// Bytes on their way to the terminal, written as fast as it takes them and
// never waited on while plotting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tty/terminal.h"

namespace bgi {

class OutputQueue {
 public:
  explicit OutputQueue(Terminal& terminal) : terminal_(terminal) {}

  bool idle() const { return sent_ == pending_.size(); }
  void push(std::string_view bytes);
  // Takes the bytes over whole when nothing is waiting.
  void push_taken(std::string&& bytes);
  // Writes what the terminal takes now. False when it has gone away.
  [[nodiscard]] bool pump();
  // Writes everything, waiting for the terminal at most timeout_ms.
  // False when it has gone away or did not take it all in time.
  [[nodiscard]] bool drain(int timeout_ms);
  // Writes everything, waiting for the terminal for as long as it is there.
  // False when it has gone away.
  [[nodiscard]] bool flush();
  // Drops what is not written yet. When that cuts a frame, the terminal is
  // told to abandon the sequence it is in, before anything queued later
  // reaches it, however many cancels follow.
  void cancel();

  // Bytes written since the queue was made.
  std::uint64_t written() const { return written_; }
  // What written() will be once all that is queued now has gone.
  std::uint64_t queued_end() const { return written_ + (pending_.size() - sent_); }

 private:
  Terminal& terminal_;
  std::string pending_;
  std::size_t sent_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t close_end_ = 0;  // where the last cancel of a cut ends in the output
};

}  // namespace bgi
