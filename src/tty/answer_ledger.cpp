/*
 * Keeps a running total of the DA1 answers due and compares it with the keyboard's count of those
 * seen. Each change republishes the total to the keyboard and the shortfall to the signal handler.
 * With 2 seen and 1 unanswered the total starts at 3; a queued fence makes it 4, and writing that
 * fence leaves it at 4.
 */
#include "tty/answer_ledger.h"

#include "tty/signals.h"

namespace bgi {

AnswerLedger::AnswerLedger(Keyboard& keyboard, unsigned long unanswered, bool has_answered)
    : keyboard_(keyboard),
      due_(keyboard.device_attributes_seen() + unanswered),
      has_answered_(has_answered) {
  publish();
  // The detection's rounds still unanswered may bring any of its answers.
  if (unanswered > 0) keyboard_.expect_answers(kEveryAnswer);
}

void AnswerLedger::fence_queued(std::uint64_t end) {
  fence_queued_ = true;
  fence_end_ = end;
  publish();
}

void AnswerLedger::queries_queued(std::uint64_t end, const Owed& kinds) {
  // Goes first: expect_answers sets its limits from the total that this publishes.
  fence_queued(end);
  keyboard_.expect_answers(kinds);
}

void AnswerLedger::output_written(std::uint64_t written) {
  if (fence_queued_ && written >= fence_end_) {
    fence_queued_ = false;
    ++due_;
  }
  publish();
}

void AnswerLedger::output_dropped(std::uint64_t written) {
  output_written(written);
  fence_queued_ = false;
  publish();
}

Clock::time_point AnswerLedger::end_wait_deadline(Clock::time_point now) const {
  return now + (has_answered_ ? Clock::duration(kAnsweringWait) : Clock::duration(kUnansweredWait));
}

void AnswerLedger::publish() const {
  unsigned long due = due_with_queued(), seen = keyboard_.device_attributes_seen();
  tell_replies_awaited(int(seen < due ? due - seen : 0));
  keyboard_.expect_device_attributes(due);
}

}  // namespace bgi
