// What the terminal owes, as frames, the keyboard and the signal handler
// see it: a made-up run of the output (a queue whose queued part ends at
// byte 100) and of the input, on made-up time.

#include "tty/answer_ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "tty/keyboard.h"
#include "tty/signals.h"

namespace {

using namespace std::chrono_literals;
using bgi::Clock;

constexpr std::string_view kDeviceAttributes = "\x1b[?62;22c";
// The start of a window-size answer (CSI 8 ; rows ; columns t), which can
// grow into no DA1 answer: awaited as an answer only while one may come.
constexpr std::string_view kSizeAnswerStart = "\x1b[8";
constexpr std::uint64_t kQueuedEnd = 100;

enum class Queued { nothing, fence, size_queries };

struct Row {
  const char* name;
  unsigned long unanswered = 0;  // of the detection's rounds
  Queued queued = Queued::nothing;
  std::uint64_t written = 0;  // of the output, in all
  bool dropped = false;       // what was not written is dropped
  int answers = 0;            // DA1 answers that came after
  bool answered = true;
  int told = 0;                     // the signal handler's count
  bool awaits_other_kinds = false;  // a size answer's start is waited for as one
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class Ledger : public testing::TestWithParam<Row> {};

TEST_P(Ledger, OwesWhatWasAskedAndWentOutWhole) {
  const Row& row = GetParam();
  const Clock::time_point zero = Clock::time_point{} + 12345h;
  bgi::Keyboard keyboard;
  keyboard.add("\x1b[?1;2c\x1b[?1;2c", zero);  // answers counted before graphics mode
  bgi::tell_replies_awaited(-1);
  bgi::AnswerLedger ledger(keyboard, row.unanswered, true);
  if (row.queued == Queued::fence) ledger.fence_queued(kQueuedEnd);
  if (row.queued == Queued::size_queries)
    ledger.queries_queued(kQueuedEnd, {.device_attributes = true, .control_sequences = true});
  if (row.dropped)
    ledger.output_dropped(row.written);
  else
    ledger.output_written(row.written);
  for (int i = 0; i < row.answers; ++i) keyboard.add(kDeviceAttributes, zero + 10ms);
  ledger.input_taken();
  EXPECT_EQ(ledger.answered(), row.answered);
  EXPECT_EQ(bgi::replies_awaited(), row.told);
  keyboard.add(kSizeAnswerStart, zero + 1s);
  EXPECT_EQ(keyboard.key_waiting(zero + 1s + bgi::Keyboard::kSequenceWait),
            !row.awaits_other_kinds);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Ledger,
    testing::Values(
        Row{.name = "nothing_owed"},
        Row{.name = "the_detections_late_answers_of_any_kind",
            .unanswered = 2,
            .answers = 1,
            .answered = false,
            .told = 1,
            .awaits_other_kinds = true},
        Row{.name = "and_once_come_no_more", .unanswered = 2, .answers = 2},
        Row{.name = "an_answer_nobody_asked_for_owes_nothing_back", .answers = 3},
        // Not owed yet, but the signal handler is told: it may go out any
        // moment.
        Row{.name = "a_fence_partly_written", .queued = Queued::fence, .written = 99, .told = 1},
        Row{.name = "a_fence_written_whole",
            .queued = Queued::fence,
            .written = 100,
            .answered = false,
            .told = 1},
        Row{.name = "a_fence_written_and_answered",
            .queued = Queued::fence,
            .written = 100,
            .answers = 1},
        Row{.name = "a_fence_cut_off_is_never_answered",
            .queued = Queued::fence,
            .written = 99,
            .dropped = true},
        // Answers come in order: the detection's round is over.
        Row{.name = "a_fence_written_whole_before_the_drop_is",
            .unanswered = 1,
            .queued = Queued::fence,
            .written = 100,
            .dropped = true,
            .answers = 1,
            .answered = false,
            .told = 1},
        Row{.name = "size_queries_bring_other_kinds_of_answer",
            .queued = Queued::size_queries,
            .written = 50,
            .told = 1,
            .awaits_other_kinds = true},
        Row{.name = "until_their_answer_has_come",
            .queued = Queued::size_queries,
            .written = 100,
            .answers = 1},
        Row{.name = "size_queries_cut_off_bring_none",
            .queued = Queued::size_queries,
            .written = 99,
            .dropped = true}),
    [](const testing::TestParamInfo<Row>& test) { return std::string(test.param.name); });

// The end waits long for a terminal that answers, briefly for one that
// never has.
TEST(LedgerEndWait, IsLongerForATerminalThatHasAnswered) {
  const Clock::time_point now = Clock::time_point{} + 777h;
  bgi::Keyboard keyboard;
  EXPECT_EQ(bgi::AnswerLedger(keyboard, 1, true).end_wait_deadline(now), now + 5s);
  EXPECT_EQ(bgi::AnswerLedger(keyboard, 1, false).end_wait_deadline(now), now + 1s);
}

}  // namespace
