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
  unsigned long unanswered = 0;                           // of the detection's queries
  std::optional<std::uint64_t> fence_end = std::nullopt;  // a fence queued, ending there
  std::uint64_t written = 0;                              // the output's bytes written since
  bool dropped = false;                                   // what was not written is dropped
  unsigned long new_answers = 0;                          // answers seen since the start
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
  bgi::replies_awaited = -1;
  ledger.publish(seen);
  EXPECT_EQ(bgi::replies_awaited.load(), c.published);
}

// clang-format off
const Case kCases[] = {
    {.name = "nothing_owed", .answered = true, .published = 0},
    {.name = "the_detections_late_answers_are_owed",
     .unanswered = 2, .new_answers = 1, .answered = false, .published = 1},
    {.name = "and_once_come_no_more",
     .unanswered = 2, .new_answers = 2, .answered = true, .published = 0},
    {.name = "an_answer_nobody_asked_for_owes_nothing_back",
     .new_answers = 3, .answered = true, .published = 0},
    // Not owed yet, but the signal handler is told: it may go out any
    // moment.
    {.name = "a_fence_partly_written",
     .fence_end = 100, .written = 99, .answered = true, .published = 1},
    {.name = "a_fence_written_whole",
     .fence_end = 100, .written = 100, .answered = false, .published = 1},
    {.name = "a_fence_written_and_answered",
     .fence_end = 100, .written = 100, .new_answers = 1, .answered = true, .published = 0},
    {.name = "a_fence_cut_off_is_never_answered",
     .fence_end = 100, .written = 99, .dropped = true, .answered = true, .published = 0},
    {.name = "a_fence_written_whole_before_the_drop_is",
     .unanswered = 1, .fence_end = 100, .written = 100, .dropped = true, .new_answers = 1,
     .answered = false, .published = 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Answers, Ledger, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
