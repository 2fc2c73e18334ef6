#include "tty/keys.h"

#include <charconv>

namespace bgi {

namespace {

constexpr char kEsc = '\x1b';
// The UTF-8 lead byte of U+0080 to U+00BF: some terminals send C1
// controls so encoded.
constexpr unsigned char kC1Utf8Lead = 0xC2;
constexpr unsigned char kC1StringTerminator = 0x9C;
constexpr std::size_t kLongestSequence = 64;
constexpr std::size_t kLongestString = 4096;

Token incomplete_or_key(std::string_view input, bool more_may_come) {
  if (more_may_come) return {TokenKind::incomplete, 0};
  return {TokenKind::key, input.size()};
}

unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// The letter a C1 control stands for in its 7-bit form (0x9B is ESC [),
// 0 for any other byte.
char c1_letter(unsigned char c) {
  return c >= 0x80 && c <= 0x9F ? char(c - 0x40) : 0;
}

// How a sequence begins: ESC and a letter, a C1 control, or a C1 control
// UTF-8-encoded. `length` is 0 when the input begins with none of them.
struct Introducer {
  char letter;
  std::size_t length;
};

Introducer introducer_of(std::string_view input) {
  if (input.size() >= 2 && input[0] == kEsc) return {input[1], 2};
  if (char letter = c1_letter(byte_at(input, 0))) return {letter, 1};
  if (input.size() >= 2 && byte_at(input, 0) == kC1Utf8Lead)
    if (char letter = c1_letter(byte_at(input, 1))) return {letter, 2};
  return {0, 0};
}

// A cursor position report (CSI row ; column R) is a reply unless its row
// is 1: F3 with modifiers is CSI 1 ; modifier R. DECXCPR has a '?'.
bool is_position_report(std::string_view parameters) {
  if (!parameters.empty() && parameters[0] == '?') return true;
  std::size_t digits = parameters.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || parameters[digits] != ';') return false;
  return parameters.substr(0, digits) != "1";
}

bool is_answer_parameter(unsigned char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

// Whether an owed answer begins with CSI and `marker`, as no key does:
// '?' for DA1, the largest sixel image and DECXCPR, '>' for DA2.
bool owed_answer_begins_with(char marker, const std::optional<Owed>& owed) {
  if (!owed) return false;
  if (marker == '?') return owed->device_attributes || owed->control_sequences;
  return marker == '>' && owed->control_sequences;
}

// A CSI sequence ends with a byte from '@' to '~'. Those that answer our
// queries are device attributes (c), sizes (t), graphics attributes (S)
// and the cursor's position (R); keys never end so. A byte that cannot
// come next in an owed answer that began as no key does is a key's, which
// came in the middle of the answer.
Token control_sequence(std::string_view input, std::size_t start, bool more_may_come,
                       const std::optional<Owed>& owed) {
  char marker = input.size() > start ? input[start] : 0;
  bool private_marker = marker == '?' || marker == '>';
  bool owed_answer = owed_answer_begins_with(marker, owed);
  TokenKind broken_off = owed_answer ? TokenKind::interrupted : TokenKind::key;
  for (std::size_t i = start; i < input.size() && i < kLongestSequence; ++i) {
    unsigned char c = byte_at(input, i);
    if (c >= 0x40 && c <= 0x7e) {
      bool answer = (private_marker && (c == 'c' || c == 'S')) || c == 't' ||
                    (c == 'R' && is_position_report(input.substr(start, i - start)));
      if (answer) return {TokenKind::reply, i + 1};
      return owed_answer ? Token{TokenKind::interrupted, i} : Token{TokenKind::key, i + 1};
    }
    if (c < 0x20 || c > 0x7e) return {broken_off, i};  // broken off: keep what came
    if (owed_answer && i > start && !is_answer_parameter(c)) return {TokenKind::interrupted, i};
  }
  if (input.size() >= kLongestSequence) return {TokenKind::key, kLongestSequence};
  return incomplete_or_key(input, more_may_come);
}

// The length of the string terminator at `i`, 0 when there is none: ESC \,
// the C1 control ST, or ST UTF-8-encoded. A bare 0x9C right after a byte
// of 0x80 or more is the end of a UTF-8 character (Ü is 0xC3 0x9C).
std::size_t string_terminator_at(std::string_view input, std::size_t start, std::size_t i) {
  unsigned char c = byte_at(input, i);
  if (c == kC1StringTerminator) return i == start || byte_at(input, i - 1) < 0x80 ? 1 : 0;
  if (c == kC1Utf8Lead && i + 1 < input.size() && byte_at(input, i + 1) == kC1StringTerminator)
    return 2;
  return 0;
}

// APC, DCS and OSC strings end with ST or, for OSC, BEL.
Token control_string(std::string_view input, std::size_t start, bool more_may_come) {
  for (std::size_t i = start; i < input.size() && i < kLongestString; ++i) {
    if (input[i] == '\a') return {TokenKind::reply, i + 1};
    if (input[i] == kEsc && i + 1 < input.size())
      return {TokenKind::reply, input[i + 1] == '\\' ? i + 2 : i};
    if (std::size_t st = string_terminator_at(input, start, i)) return {TokenKind::reply, i + st};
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
  std::size_t length = utf8_length(byte_at(input, 0));
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= input.size()) return incomplete_or_key(input, more_may_come);
    if ((byte_at(input, i) & 0xC0) != 0x80) return {TokenKind::key, i};
  }
  return {TokenKind::key, length};
}

// Whether a C1 control, bare or UTF-8-encoded, begins `input`: after an
// ESC, it is no Alt and a character but the start of something else (a
// terminal's answer in 8-bit form).
bool begins_with_c1(std::string_view input) {
  if (input.empty()) return false;
  if (c1_letter(byte_at(input, 0))) return true;
  return input.size() >= 2 && byte_at(input, 0) == kC1Utf8Lead && c1_letter(byte_at(input, 1));
}

bool is_string_introducer(char letter) {
  return letter == '_' || letter == 'P' || letter == ']';
}

// SS3 and one printable byte: F1-F4 and the cursor keys in application
// mode. Anything else after it (an ESC, a C1 control) is no part of it:
// SS3 alone is Alt+O.
Token single_shift(std::string_view input, std::size_t start, bool more_may_come) {
  if (input.size() <= start) return incomplete_or_key(input, more_may_come);
  unsigned char c = byte_at(input, start);
  return {TokenKind::key, c >= 0x20 && c <= 0x7e ? start + 1 : start};
}

// What follows CSI in `body` may still grow into one of the `owed` answers:
// DA1 is '?' and parameters, the others have a marker or none.
bool may_become_control_sequence_answer(std::string_view body, const Owed& owed) {
  char marker = body.empty() ? 0 : body[0];
  std::string_view parameters = marker == '?' || marker == '>' ? body.substr(1) : body;
  for (char c : parameters)
    if (!is_answer_parameter(static_cast<unsigned char>(c))) return false;
  if (owed.control_sequences) return true;
  return owed.device_attributes && (body.empty() || marker == '?');
}

}  // namespace

Token next_token(std::string_view input, bool more_may_come, std::optional<Owed> owed) {
  if (input.empty()) return {TokenKind::incomplete, 0};
  if (input == std::string_view(&kEsc, 1)) return incomplete_or_key(input, more_may_come);
  Introducer in = introducer_of(input);
  if (in.length == 0) return character(input, more_may_come);
  if (is_string_introducer(in.letter)) {
    if (owed && !owed->strings) return {TokenKind::key, in.length};
    return control_string(input, in.length, more_may_come);
  }
  if (in.letter == '[') return control_sequence(input, in.length, more_may_come, owed);
  if (in.letter == 'O') return single_shift(input, in.length, more_may_come);
  if (input[0] != kEsc) return {TokenKind::key, in.length};  // another C1 control
  if (input[1] == kEsc || begins_with_c1(input.substr(1))) return {TokenKind::key, 1};
  // Alt and a character
  Token rest = character(input.substr(1), more_may_come);
  if (rest.kind == TokenKind::incomplete) return rest;
  return {TokenKind::key, 1 + rest.length};
}

bool may_become_reply(std::string_view partial, const Owed& owed) {
  bool control_sequences = owed.device_attributes || owed.control_sequences;
  if (partial == "\x1b" || partial == "\xc2") return control_sequences || owed.strings;
  Introducer in = introducer_of(partial);
  if (in.letter == '[') return may_become_control_sequence_answer(partial.substr(in.length), owed);
  return is_string_introducer(in.letter) && owed.strings;
}

ReplyParts reply_parts(std::string_view reply) {
  Introducer in = introducer_of(reply);
  if (in.length == 0) return {0, reply};
  std::string_view body = reply.substr(in.length);
  if (in.letter == '[') return {in.letter, body};
  for (std::string_view end : {"\x1b\\", "\xc2\x9c", "\x9c", "\a"})
    if (body.size() >= end.size() && body.substr(body.size() - end.size()) == end) {
      body.remove_suffix(end.size());
      break;
    }
  return {in.letter, body};
}

bool is_device_attributes(std::string_view reply) {
  ReplyParts r = reply_parts(reply);
  return r.kind == '[' && r.body.size() >= 2 && r.body.front() == '?' && r.body.back() == 'c';
}

bool lists_sixel(std::string_view device_attributes) {
  if (!is_device_attributes(device_attributes)) return false;
  std::string_view list = reply_parts(device_attributes).body;
  list = list.substr(1, list.size() - 2);  // between '?' and 'c'
  for (;;) {
    std::size_t end = list.find(';');
    std::string_view item = list.substr(0, end);
    int attribute = 0;
    std::from_chars(item.data(), item.data() + item.size(), attribute);
    if (attribute == 4) return true;
    if (end == std::string_view::npos) return false;
    list.remove_prefix(end + 1);
  }
}

}  // namespace bgi
