// What the terminal owes, as frames and the signal handler see it.

#include "session/answer_ledger.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "tty/signals.h"

namespace {

constexpr unsigned long kSeenAtStart = 10;

struct Case {
  const char* name;
  unsigned long unanswered;                // of the detection's queries
  std::optional<std::uint64_t> fence_end;  // a fence queued, ending there
  std::uint64_t written;                   // the output's bytes written since
  bool dropped;                            // what was not written is dropped
  unsigned long new_answers;               // answers seen since the start
  bool answered;
  int published;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Ledger : public testing::TestWithParam<Case> {};

TEST_P(Ledger, OwesWhatWasAskedAndWentOutWhole) {
  const Case& c = GetParam();
  bgi::AnswerLedger ledger(kSeenAtStart, c.unanswered);
  if (c.fence_end) ledger.fence_queued(*c.fence_end);
  if (c.dropped)
    ledger.output_dropped(c.written);
  else
    ledger.output_written(c.written);
  unsigned long seen = kSeenAtStart + c.new_answers;
  EXPECT_EQ(ledger.answered(seen), c.answered);
  bgi::tell_replies_awaited(-1);
  ledger.publish(seen);
  EXPECT_EQ(bgi::replies_awaited(), c.published);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Ledger,
    testing::Values(
        Case{"nothing_owed", 0, std::nullopt, 0, false, 0, true, 0},
        Case{"the_detections_late_answers_are_owed", 2, std::nullopt, 0, false, 1, false, 1},
        Case{"and_once_come_no_more", 2, std::nullopt, 0, false, 2, true, 0},
        Case{"an_answer_nobody_asked_for_owes_nothing_back", 0, std::nullopt, 0, false, 3, true, 0},
        // Not owed yet, but the signal handler is told: it may go out any
        // moment.
        Case{"a_fence_partly_written", 0, 100, 99, false, 0, true, 1},
        Case{"a_fence_written_whole", 0, 100, 100, false, 0, false, 1},
        Case{"a_fence_written_and_answered", 0, 100, 100, false, 1, true, 0},
        Case{"a_fence_cut_off_is_never_answered", 0, 100, 99, true, 0, true, 0},
        Case{"a_fence_written_whole_before_the_drop_is", 1, 100, 100, true, 1, false, 1}),
    [](const testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

}  // namespace
