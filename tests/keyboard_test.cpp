// When the start of a sequence counts as a key: at once for a key, never
// for an answer that is still coming, however slowly.

#include "bgi/keyboard.h"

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

struct Arrival {
  const char* name;
  std::string bytes;
  bool answer_owed;  // a query has gone out whose DA1 answer has not come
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
  k.expect_device_attributes(c.answer_owed ? 1 : 0);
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
        Arrival{"answers_a_byte_every_50_ms", kSizeAndAttributes, true, 50ms, std::nullopt},
        Arrival{"answers_a_byte_every_300_ms", kSizeAndAttributes, true, 300ms, std::nullopt},
        Arrival{"c1_answer_a_byte_every_50_ms", "\x9b?62;4c", true, 50ms, std::nullopt},
        Arrival{"utf8_c1_answer_a_byte_every_50_ms", "\xc2\x9b?62;4c", true, 50ms, std::nullopt},
        Arrival{"kitty_answer_a_byte_every_50_ms", "\x1b_Gi=1;OK\x1b\\", true, 50ms, std::nullopt},
        // Nothing owed: a sequence's rest comes with its start, or it was
        // the Escape key.
        Arrival{"escape_while_nothing_is_owed", "\x1b", false, 0ms, Keyboard::kSequenceWait},
        Arrival{"slow_bytes_while_nothing_is_owed", "\x1b[?62;4c", false, 50ms,
                Keyboard::kSequenceWait},
        Arrival{"escape_while_an_answer_is_owed", "\x1b", true, 0ms, Keyboard::kReplyGap},
        Arrival{"answer_that_stops_coming", "\x1b[?62", true, 50ms, 200ms + Keyboard::kReplyGap},
        Arrival{"string_that_never_ends", "\x1bP" + std::string(200, 'x'), true, 50ms,
                Keyboard::kReplyWait},
        // What no answer begins with is a key as soon as nothing is owed.
        Arrival{"ss3_key_in_parts", "\x1bO", true, 10ms, Keyboard::kSequenceWait},
        Arrival{"half_umlaut", "\xc3", true, 0ms, Keyboard::kSequenceWait}),
    [](const testing::TestParamInfo<Arrival>& test) { return std::string(test.param.name); });

TEST(Keyboard, ASlowAnswerIsDroppedWholeAndCountedAndTheKeyAfterItStays) {
  Keyboard k;
  k.expect_device_attributes(1);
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

}  // namespace
