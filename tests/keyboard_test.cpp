// When the start of a sequence counts as a key: at once for a key, never
// for an answer that is still coming, however slowly.

#include "tty/keyboard.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;
using bgi::Clock;
using bgi::Keyboard;

constexpr Clock::duration kStep = 5ms;

// Feeds `bytes` one at a time, `gap` apart, and looks for a key every kStep
// in between and for 10 s after the last: when one was first waiting,
// counted from the first byte; nullopt when none ever was.
std::optional<Clock::duration> first_key(Keyboard& k, const std::string& bytes,
                                         Clock::duration gap) {
  const Clock::time_point start{};
  Clock::time_point now = start;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    k.add(bytes.substr(i, 1), now);
    Clock::time_point next = now + (i + 1 < bytes.size() ? gap : 10s);
    for (; now < next; now += kStep)
      if (k.key_waiting(now)) return now - start;
  }
  return std::nullopt;
}

// What the terminal owes: nothing; a frame's DA1 answer; the answers of a
// window-size query; those of the detection.
constexpr bgi::Owed kNothing{};
constexpr bgi::Owed kFrame{.device_attributes = true};
constexpr bgi::Owed kSizes{.device_attributes = true, .control_sequences = true};
constexpr bgi::Owed kDetection = bgi::kEveryAnswer;

// A keyboard told that one round of queries asking for `owed` is out.
void expect(Keyboard& k, const bgi::Owed& owed) {
  if (!owed.device_attributes) return;
  k.expect_device_attributes(k.device_attributes_seen() + 1);
  k.expect_answers(owed);
}

struct Arrival {
  const char* name;
  std::string bytes;
  bgi::Owed owed;  // what the queries gone out and not yet answered ask for
  Clock::duration gap;
  std::optional<Clock::duration> key_after;
};

// Names the case in test listings.
void PrintTo(const Arrival& c, std::ostream* os) {
  *os << c.name;
}

class ArrivalTest : public testing::TestWithParam<Arrival> {};

TEST_P(ArrivalTest, AKeyOnlyWhenItCannotBeAnAnswer) {
  const Arrival& c = GetParam();
  Keyboard k;
  expect(k, c.owed);
  std::optional<Clock::duration> key = first_key(k, c.bytes, c.gap);
  ASSERT_EQ(key.has_value(), c.key_after.has_value());
  if (key) {
    EXPECT_GE(*key, *c.key_after);
    EXPECT_LT(*key, *c.key_after + kStep);
  }
}

const std::string kSizeAndAttributes = "\x1b[8;12;40t\x1b[?62;4c";

INSTANTIATE_TEST_SUITE_P(
    Keyboard, ArrivalTest,
    testing::Values(
        Arrival{"answers_a_byte_every_50_ms", kSizeAndAttributes, kSizes, 50ms, std::nullopt},
        Arrival{"answers_a_byte_every_300_ms", kSizeAndAttributes, kSizes, 300ms, std::nullopt},
        Arrival{"c1_answer_a_byte_every_50_ms", "\x9b?62;4c", kFrame, 50ms, std::nullopt},
        Arrival{"utf8_c1_answer_a_byte_every_50_ms", "\xc2\x9b?62;4c", kFrame, 50ms, std::nullopt},
        Arrival{"kitty_answer_a_byte_every_50_ms", "\x1b_Gi=1;OK\x1b\\", kDetection, 50ms,
                std::nullopt},
        // Nothing owed: a sequence's rest comes with its start, or it was
        // the Escape key.
        Arrival{"escape_while_nothing_is_owed", "\x1b", kNothing, 0ms, Keyboard::kSequenceWait},
        Arrival{"slow_bytes_while_nothing_is_owed", "\x1b[?62;4c", kNothing, 50ms,
                Keyboard::kSequenceWait},
        Arrival{"escape_while_an_answer_is_owed", "\x1b", kFrame, 0ms, Keyboard::kReplyGap},
        Arrival{"answer_that_stops_coming", "\x1b[?62", kFrame, 50ms, 200ms + Keyboard::kReplyGap},
        Arrival{"string_that_never_ends", "\x1bP" + std::string(200, 'x'), kDetection, 50ms,
                Keyboard::kReplyWait},
        // What no owed answer begins with is a key at once, or as soon as
        // nothing is owed.
        Arrival{"ss3_key_in_parts", "\x1bO", kFrame, 10ms, Keyboard::kSequenceWait},
        Arrival{"half_umlaut", "\xc3", kFrame, 0ms, Keyboard::kSequenceWait},
        Arrival{"alt_p_while_a_frame_is_owed", "\x1bP", kFrame, 0ms, 0ms},
        Arrival{"alt_underscore_while_a_frame_is_owed", "\x1b_", kFrame, 0ms, 0ms},
        Arrival{"alt_bracket_while_a_frame_is_owed", "\x1b]", kFrame, 0ms, 0ms},
        Arrival{"c1_dcs_while_a_frame_is_owed", "\x90", kFrame, 0ms, 0ms},
        Arrival{"alt_p_while_the_detection_is_owed", "\x1bP", kDetection, 0ms, Keyboard::kReplyGap},
        Arrival{"alt_p_while_a_size_is_owed", "\x1bP", kSizes, 0ms, 0ms},
        Arrival{"ctrl_arrow_in_parts_while_a_frame_is_owed", "\x1b[1;5", kFrame, 5ms,
                Keyboard::kSequenceWait},
        Arrival{"ctrl_arrow_in_parts_while_a_size_is_owed", "\x1b[1;5", kSizes, 5ms,
                20ms + Keyboard::kReplyGap}),
    [](const testing::TestParamInfo<Arrival>& test) { return std::string(test.param.name); });

TEST(Keyboard, ASlowAnswerIsDroppedWholeAndCountedAndTheKeyAfterItStays) {
  Keyboard k;
  expect(k, kSizes);
  EXPECT_FALSE(first_key(k, kSizeAndAttributes, 50ms));
  EXPECT_EQ(k.device_attributes_seen(), 1u);
  k.add("q");
  ASSERT_TRUE(k.key_waiting());
  EXPECT_EQ(k.take_key(false), 'q');
  EXPECT_FALSE(k.key_waiting());
}

// A frame's fence answered in either form counts as its answer, so the
// next frame need not wait out the terminal's silence.
TEST(Keyboard, ADeviceAttributesAnswerCountsInEachForm) {
  for (const std::string answer : {"\x1b[?62;4c", "\x9b?62;4c", "\xc2\x9b?62;4c"}) {
    Keyboard k;
    k.expect_device_attributes(2);
    k.add(answer + answer + "q");
    EXPECT_EQ(k.device_attributes_seen(), 2u) << testing::PrintToString(answer);
    ASSERT_TRUE(k.key_waiting());
    EXPECT_EQ(k.take_key(false), 'q') << "the answers are no keys";
  }
}

// The answers of a round are owed until its DA1 answer: after it, the
// start of a size answer is a key as any other.
TEST(Keyboard, AnswersOfOtherKindsAreOwedOnlyUntilTheirRoundIsAnswered) {
  Keyboard k;
  expect(k, kSizes);
  k.add("\x1b[8;12;40t\x1b[?62;4c");
  expect(k, kFrame);
  const Clock::time_point start{};
  k.add("\x1b[8", start);
  EXPECT_FALSE(k.key_waiting(start));
  EXPECT_TRUE(k.key_waiting(start + Keyboard::kSequenceWait));
}

// The keys that begin like an answer, each taken whole with an answer
// right behind it, in each of its forms, come with it or after it: the
// answer is no part of the key, and it is counted.
TEST(Keyboard, AKeyThatBeginsLikeAnAnswerStaysWholeBeforeOne) {
  const std::string keys[] = {"\x1bP", "\x1b_", "\x1b]", "\x1bO", "\x1b"};
  const std::string answers[] = {"\x1b[?62;c", "\x9b?62;c", "\xc2\x9b?62;c"};
  for (const std::string& key : keys)
    for (const std::string& answer : answers)
      for (bool together : {true, false}) {
        SCOPED_TRACE(testing::PrintToString(key + answer) + (together ? " together" : " apart"));
        Keyboard k;
        expect(k, kFrame);
        const Clock::time_point start{};
        if (together) {
          k.add(key + answer, start);
        } else {
          k.add(key, start);
          k.add(answer, start + 1ms);
        }
        EXPECT_EQ(k.device_attributes_seen(), 1u);
        ASSERT_TRUE(k.key_waiting(start + 1ms + Keyboard::kSequenceWait));
        EXPECT_EQ(k.take_key(true), 0x1b);
        EXPECT_FALSE(k.key_waiting(start + 10s)) << "more than the key";
      }
}

// A key typed while an answer trickles in lands in the middle of it. What
// continues the answer is its rest; the key is a key as soon as it would
// be anywhere else, the answer is counted once it is whole, and nothing of
// either is left over: whether its bytes come faster than a key's rest is
// awaited, slower, or just within the gap an answer's bytes may leave.
TEST(Keyboard, AKeyInTheMiddleOfAnAnswerIsTakenAndTheAnswerCounted) {
  struct Case {
    std::string before, key, after;
  };
  const Case cases[] = {
      {"\x1b[?6", "x", "2;4c"},      {"\x1b[?6", "\x1bO", "2;4c"},
      {"\x1b[?6", "\x1b[A", "2;4c"}, {"\x1b[?6", "\x1bP", "2;4c"},
      {"\x1b[?", "\x1b", "62;4c"},   {"\x1b[?", " ", "62;4c"},
      {"\x9b?6", "\x1b", "2;4c"},    {"\xc2\x9b?62;", "\xc3\xa4", "4c"},
  };
  const Clock::duration gaps[] = {20ms, 60ms, Keyboard::kReplyGap - 1ms};
  for (Clock::duration gap : gaps)
    for (const Case& c : cases) {
      SCOPED_TRACE(
          testing::PrintToString(c.before + c.key + c.after) + " a byte every " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()) +
          " ms");
      Keyboard k;
      expect(k, kFrame);
      const Clock::time_point start{};
      Clock::time_point now = start;
      for (char byte : c.before) k.add(std::string(1, byte), now += gap);
      EXPECT_FALSE(k.key_waiting(now));
      k.add(c.key, now += gap);
      // A key once it has waited as long as anywhere else, while the
      // answer's rest may still be coming.
      const Clock::time_point key_due = now + Keyboard::kSequenceWait;
      std::optional<bool> key_in_time;
      for (char byte : c.after) {
        if (!key_in_time && now + gap > key_due) key_in_time = k.key_waiting(key_due);
        k.add(std::string(1, byte), now += gap);
      }
      if (!key_in_time) key_in_time = k.key_waiting(std::max(now, key_due));
      EXPECT_TRUE(*key_in_time) << "the key waited for the answer";
      EXPECT_EQ(k.device_attributes_seen(), 1u);
      EXPECT_TRUE(k.key_waiting(std::max(now, key_due)));
      EXPECT_EQ(k.take_key(true), static_cast<unsigned char>(c.key[0]));
      EXPECT_FALSE(k.key_waiting(now + 10s)) << "more than the key";
    }
}

// An interrupted answer whose rest never comes is given up: what is typed
// later is keys.
TEST(Keyboard, TheRestOfAnInterruptedAnswerIsNotAwaitedForever) {
  Keyboard k;
  expect(k, kFrame);
  const Clock::time_point start{};
  k.add("\x1b[?6x", start);
  k.add("5", start + Keyboard::kReplyGap);
  ASSERT_TRUE(k.key_waiting(start + Keyboard::kReplyGap));
  EXPECT_EQ(k.take_key(true), 'x');
  EXPECT_EQ(k.take_key(true), '5');
}

}  // namespace
