#include "text/number_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace bgi {

int TextSource::peek(std::size_t ahead) {
  std::size_t at = pos_ + ahead;
  return at < text_.size() ? static_cast<unsigned char>(text_[at]) : -1;
}

void TextSource::consume(std::size_t count) {
  pos_ = std::min(text_.size(), pos_ + count);
}

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// An exponent, written or counted from the digits, is exact up to this
// size: more digits than anyone could ever send. A written one beyond it
// saturates, since no number of digits could make up for it.
constexpr long long kSaturated = 100'000'000'000'000'000;

// Decimal digits collected with bounded memory: 800 significant digits
// decide the rounding of any double; the rest only matter as "some digit
// after them was not zero". Their exponent is counted exactly, so that a
// written exponent can cancel it however many digits there were.
class Digits {
 public:
  void add(int digit, bool after_point) {
    if (digits_.empty() && digit == 0) {
      if (after_point) --exponent_;
      return;
    }
    if (digits_.size() < kKept) {
      digits_ += static_cast<char>('0' + digit);
      if (after_point) --exponent_;
    } else {
      if (digit != 0) sticky_ = true;
      if (!after_point) ++exponent_;
    }
  }

  // The value times 10^extra_exponent, correctly rounded. Both exponents
  // are at most kSaturated in size, so their sum cannot overflow.
  double value(long long extra_exponent) const {
    if (digits_.empty()) return 0.0;
    std::string text = digits_;
    if (sticky_) text += '1';
    long long exponent = exponent_ + extra_exponent - static_cast<long long>(sticky_);
    // Past this the kept digits make an infinity or a zero all the same.
    exponent = std::clamp(exponent, -kBeyondAnyDouble, kBeyondAnyDouble);
    text += 'e' + std::to_string(exponent);
    return std::strtod(text.c_str(), nullptr);
  }

 private:
  static constexpr std::size_t kKept = 800;
  static constexpr long long kBeyondAnyDouble = 100000;
  std::string digits_;
  long long exponent_ = 0;  // value = digits_ * 10^exponent_
  bool sticky_ = false;
};

// Matches `word` at `at`; the input's case must match exactly.
bool matches(ByteSource& in, std::size_t at, const char* word) {
  for (std::size_t k = 0; word[k] != '\0'; ++k)
    if (in.peek(at + k) != word[k]) return false;
  return true;
}

// Reads the exponent after 'e' or 'E' if a digit follows it (after an
// optional sign); otherwise consumes nothing and gives 0.
long long read_exponent(ByteSource& in) {
  if (in.peek(0) != 'e' && in.peek(0) != 'E') return 0;
  std::size_t at = 1;
  bool negative = in.peek(1) == '-';
  if (in.peek(1) == '+' || negative) at = 2;
  if (!is_digit(in.peek(at))) return 0;
  in.consume(at);
  long long exponent = 0;
  while (is_digit(in.peek(0))) {
    int digit = in.peek(0) - '0';
    exponent = exponent >= kSaturated / 10 ? kSaturated : exponent * 10 + digit;
    in.consume(1);
  }
  return negative ? -exponent : exponent;
}

double read_digits(ByteSource& in) {
  Digits digits;
  bool seen_point = false;
  for (;;) {
    int c = in.peek(0);
    if (is_digit(c)) {
      digits.add(c - '0', seen_point);
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
    in.consume(1);
  }
  return digits.value(read_exponent(in));
}

}  // namespace

ReadResult read_number(ByteSource& in, double& value) {
  while (is_space(in.peek(0))) in.consume(1);
  if (in.peek(0) < 0) return ReadResult::end_of_input;

  std::size_t at = 0;
  bool negative = in.peek(0) == '-';
  if (negative || in.peek(0) == '+') at = 1;
  double magnitude;
  if (matches(in, at, "INF")) {
    in.consume(at + 3);
    magnitude = std::numeric_limits<double>::infinity();
  } else if (matches(in, at, "NAN")) {
    in.consume(at + 3);
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else if (is_digit(in.peek(at)) || (in.peek(at) == '.' && is_digit(in.peek(at + 1)))) {
    in.consume(at);
    magnitude = read_digits(in);
  } else {
    return ReadResult::no_number;
  }
  value = negative ? -magnitude : magnitude;
  return ReadResult::number;
}

}  // namespace bgi
