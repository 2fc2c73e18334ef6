#include "bgi/keys.h"

namespace bgi {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kLongestSequence = 64;
constexpr std::size_t kLongestString = 4096;

Token incomplete_or_key(std::string_view input, bool more_may_come) {
  if (more_may_come) return {TokenKind::incomplete, 0};
  return {TokenKind::key, input.size()};
}

// A CSI sequence ends with a byte from '@' to '~'. Those that answer our
// queries are device attributes (c), pixel or cell sizes (t) and graphics
// attributes (S); keys never end so.
Token control_sequence(std::string_view input, bool more_may_come) {
  bool private_marker = input.size() > 2 && (input[2] == '?' || input[2] == '>');
  for (std::size_t i = 2; i < input.size() && i < kLongestSequence; ++i) {
    unsigned char c = static_cast<unsigned char>(input[i]);
    if (c >= 0x40 && c <= 0x7e) {
      bool answer = (private_marker && (c == 'c' || c == 'S')) || c == 't';
      return {answer ? TokenKind::reply : TokenKind::key, i + 1};
    }
    if (c < 0x20 || c > 0x7e) return {TokenKind::key, i};  // broken off: keep what came
  }
  if (input.size() >= kLongestSequence) return {TokenKind::key, kLongestSequence};
  return incomplete_or_key(input, more_may_come);
}

// APC, DCS and OSC strings end with ST (ESC \) or, for OSC, BEL.
Token control_string(std::string_view input, bool more_may_come) {
  for (std::size_t i = 2; i < input.size() && i < kLongestString; ++i) {
    if (input[i] == '\a') return {TokenKind::reply, i + 1};
    if (input[i] == kEsc && i + 1 < input.size())
      return {TokenKind::reply, input[i + 1] == '\\' ? i + 2 : i};
  }
  if (input.size() >= kLongestString) return {TokenKind::reply, kLongestString};
  if (more_may_come) return {TokenKind::incomplete, 0};
  return {TokenKind::reply, input.size()};
}

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

Token character(std::string_view input, bool more_may_come) {
  std::size_t length = utf8_length(static_cast<unsigned char>(input[0]));
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= input.size()) return incomplete_or_key(input, more_may_come);
    if ((static_cast<unsigned char>(input[i]) & 0xC0) != 0x80) return {TokenKind::key, i};
  }
  return {TokenKind::key, length};
}

}  // namespace

Token next_token(std::string_view input, bool more_may_come) {
  if (input.empty()) return {TokenKind::incomplete, 0};
  if (input[0] != kEsc) return character(input, more_may_come);
  if (input.size() == 1) return incomplete_or_key(input, more_may_come);
  switch (input[1]) {
    case '[':
      return control_sequence(input, more_may_come);
    case '_':
    case 'P':
    case ']':
      return control_string(input, more_may_come);
    case 'O':  // SS3: F1-F4 and the cursor keys in application mode
      if (input.size() < 3) return incomplete_or_key(input, more_may_come);
      return {TokenKind::key, 3};
    case kEsc:
      return {TokenKind::key, 1};
    default: {  // Alt and a character
      Token rest = character(input.substr(1), more_may_come);
      if (rest.kind == TokenKind::incomplete) return rest;
      return {TokenKind::key, 1 + rest.length};
    }
  }
}

bool is_device_attributes(std::string_view reply) {
  return reply.size() > 3 && reply.substr(0, 3) == "\x1b[?" && reply.back() == 'c';
}

}  // namespace bgi
