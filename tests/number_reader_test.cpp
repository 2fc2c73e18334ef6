// The "%lf" reader: what it takes, what it leaves in the input.

#include "text/number_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "fixtures.h"

namespace {

using bgi::ReadResult;

struct Read {
  const char* input;
  ReadResult result;
  double value;      // when a number is read
  const char* rest;  // what stays in the input
};

// Names the case in test listings.
void PrintTo(const Read& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.input).substr(0, 24));
}

class ReadTest : public testing::TestWithParam<Read> {};

TEST_P(ReadTest, TakesTheNumberAndLeavesTheRest) {
  const Read& c = GetParam();
  bgi::TextSource in(c.input);
  double value = 42;
  EXPECT_EQ(bgi::read_number(in, value), c.result);
  if (c.result == ReadResult::number) {
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(value));
    else
      EXPECT_EQ(value, c.value);
    EXPECT_EQ(std::signbit(value), std::signbit(c.value));
  } else {
    EXPECT_EQ(value, 42) << "a failed read leaves the value alone";
  }
  EXPECT_EQ(in.rest(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    NumberReader, ReadTest,
    testing::Values(
        Read{"1\n", ReadResult::number, 1, "\n"},
        Read{"  \n\n\t-2.5\n", ReadResult::number, -2.5, "\n"},
        Read{"1 1\n", ReadResult::number, 1, " 1\n"}, Read{"+.5x", ReadResult::number, 0.5, "x"},
        Read{"7.", ReadResult::number, 7, ""}, Read{"1.2.3", ReadResult::number, 1.2, ".3"},
        Read{"1,5\n", ReadResult::number, 1, ",5\n"}, Read{"0.1", ReadResult::number, 0.1, ""},
        Read{"-0", ReadResult::number, -0.0, ""}, Read{"2e3", ReadResult::number, 2000, ""},
        Read{"2E-3;", ReadResult::number, 0.002, ";"}, Read{"2e+3", ReadResult::number, 2000, ""},
        // An exponent without digits is not part of the number.
        Read{"1e\n", ReadResult::number, 1, "e\n"}, Read{"1e+\n", ReadResult::number, 1, "e+\n"},
        Read{"1e-x", ReadResult::number, 1, "e-x"}, Read{"0x10", ReadResult::number, 0, "x10"},
        Read{"1e999", ReadResult::number, kInf, ""}, Read{"-1e999", ReadResult::number, -kInf, ""},
        Read{"1e-999", ReadResult::number, 0, ""},
        Read{"4.9406564584124654e-324", ReadResult::number, 4.9406564584124654e-324, ""},
        Read{"1e99999999999999999999", ReadResult::number, kInf, ""},
        Read{"+INF\n", ReadResult::number, kInf, "\n"}, Read{"-INF", ReadResult::number, -kInf, ""},
        Read{"INFINITY", ReadResult::number, kInf, "INITY"},
        Read{"NAN", ReadResult::number, kNaN, ""}, Read{"-NAN", ReadResult::number, -kNaN, ""},
        // Nothing but white space is consumed by a failed read.
        Read{"x", ReadResult::no_number, 0, "x"}, Read{"  x1", ReadResult::no_number, 0, "x1"},
        Read{"inf", ReadResult::no_number, 0, "inf"}, Read{"nan", ReadResult::no_number, 0, "nan"},
        Read{"+IN", ReadResult::no_number, 0, "+IN"}, Read{"-\n", ReadResult::no_number, 0, "-\n"},
        Read{"+-1", ReadResult::no_number, 0, "+-1"}, Read{".", ReadResult::no_number, 0, "."},
        Read{"-.e1", ReadResult::no_number, 0, "-.e1"}, Read{",5", ReadResult::no_number, 0, ",5"},
        Read{"\xff\xfe", ReadResult::no_number, 0, "\xff\xfe"},
        Read{"", ReadResult::end_of_input, 0, ""},
        Read{" \n\n ", ReadResult::end_of_input, 0, ""}));

TEST(NumberReader, RoundsLongNumbersCorrectly) {
  // 100 000 digits: 0.1 followed by zeros and a final 1 is just above 0.1.
  std::string text = "0.1" + std::string(100000, '0') + "1";
  bgi::TextSource in(text);
  double value = 0;
  ASSERT_EQ(bgi::read_number(in, value), ReadResult::number);
  EXPECT_EQ(value, 0.1);
  EXPECT_EQ(in.rest(), "");

  // A halfway case decided only by a digit far beyond the first 800:
  // 1 + 2^-53 rounds to even (1.0); anything above it rounds up.
  std::string halfway = "1.00000000000000011102230246251565404236316680908203125";
  double exact_half = 0;
  bgi::TextSource half_in(halfway);
  bgi::read_number(half_in, exact_half);
  EXPECT_EQ(exact_half, 1.0);
  std::string above = halfway + std::string(2000, '0') + "1";
  bgi::TextSource above_in(above);
  double rounded_up = 0;
  bgi::read_number(above_in, rounded_up);
  EXPECT_EQ(rounded_up, std::nextafter(1.0, 2.0));

  std::string huge(100000, '9');
  bgi::TextSource huge_in(huge);
  double big = 0;
  bgi::read_number(huge_in, big);
  EXPECT_EQ(big, kInf);
}

// A head, a run of one byte and a tail, made up as they are read, so that
// a run longer than any buffer costs no memory.
class RunSource : public bgi::ByteSource {
 public:
  RunSource(std::string head, char run, std::size_t length, std::string tail)
      : head_(std::move(head)),
        run_(run),
        run_end_(head_.size() + length),
        tail_(std::move(tail)) {}
  int peek(std::size_t ahead) override {
    std::size_t at = pos_ + ahead;
    if (at < head_.size()) return static_cast<unsigned char>(head_[at]);
    if (at < run_end_) return static_cast<unsigned char>(run_);
    at -= run_end_;
    return at < tail_.size() ? static_cast<unsigned char>(tail_[at]) : -1;
  }
  void consume(std::size_t count) override { pos_ += count; }
  bool at_end() { return peek(0) < 0; }

 private:
  std::string head_;
  char run_;
  std::size_t run_end_;
  std::string tail_;
  std::size_t pos_ = 0;
};

// Digits and exponent that cancel each other are read exactly, however many
// there are: more digits than any fixed bound on the exponent would allow.
TEST(NumberReader, AnExponentCancelsAnyNumberOfDigits) {
  constexpr std::size_t kMany = 100'000'010;
  struct Case {
    const char* head;
    char run;
    const char* tail;
    double value;
  };
  const Case cases[] = {
      {"1", '0', "e-100000010", 1.0},     // 1 and kMany zeros, scaled back
      {"0.", '0', "1e100000020", 1.0e9},  // a 1 kMany + 1 places after the point
      {"-", '9', "e-100000010", -1.0},    // 0.999... rounds to 1
  };
  for (const Case& c : cases) {
    RunSource in(c.head, c.run, kMany, c.tail);
    double value = 0;
    ASSERT_EQ(bgi::read_number(in, value), ReadResult::number) << c.head << c.run << c.tail;
    EXPECT_EQ(value, c.value) << c.head << c.run << "..." << c.tail;
    EXPECT_TRUE(in.at_end()) << "the whole exponent is taken";
  }
}

TEST(NumberReader, AFailedReadStopsEveryLaterRead) {
  bgi::TextSource in("1,5\n2\n");
  double first = 0, second = 0, third = 0;
  EXPECT_EQ(bgi::read_number(in, first), ReadResult::number);
  EXPECT_EQ(bgi::read_number(in, second), ReadResult::no_number);
  EXPECT_EQ(bgi::read_number(in, third), ReadResult::no_number);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(third, 0);
}

}  // namespace
