/*
 * Tracks one queued fence by its end position in the output, and counts an answer as due once the
 * written total reaches it.
 */
#include "session/answer_ledger.h"

#include "tty/signals.h"

namespace bgi {

void AnswerLedger::fence_queued(std::uint64_t end) {
  fence_queued_ = true;
  fence_end_ = end;
}

void AnswerLedger::output_written(std::uint64_t written) {
  if (!fence_queued_ || written < fence_end_) return;
  fence_queued_ = false;
  ++due_;
}

void AnswerLedger::output_dropped(std::uint64_t written) {
  // Runs before the flag is cleared, so that a fence already out whole still counts.
  output_written(written);
  fence_queued_ = false;
}

void AnswerLedger::publish(unsigned long seen, unsigned long also_owed) const {
  unsigned long due = due_with_queued();
  // Compared first, since the unsigned difference would wrap if seen exceeded due.
  tell_replies_awaited(int((seen < due ? due - seen : 0) + also_owed));
}

}  // namespace bgi
