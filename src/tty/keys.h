// Splits what the terminal sends into keystrokes and replies to queries.
// Sequences may come in 7-bit form (ESC [), as C1 controls (0x9B) or as C1
// controls UTF-8-encoded (0xC2 0x9B); all three read alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace bgi {

enum class TokenKind {
  key,          // one whole keystroke: a byte, a UTF-8 character, an escape sequence
  reply,        // a terminal's answer to a query (device attributes, sizes, APC, DCS, OSC)
  incomplete,   // the start of something whose rest has not arrived yet
  interrupted,  // the start of an owed answer with a key in the middle of it: its rest follows
};

struct Token {
  TokenKind kind;
  std::size_t length;  // bytes it spans; 0 exactly when it is incomplete
};

// The answers a terminal still owes, by kind: what a sequence that has
// begun may still turn out to be.
struct Owed {
  bool device_attributes = false;  // DA1 (CSI ? ... c), which ends every round of queries
  // The other CSI answers: DA2 (CSI > ... c), sizes (t), the largest sixel
  // image (CSI ? ... S), the cursor's position (R).
  bool control_sequences = false;
  bool strings = false;  // APC, DCS and OSC answers: the kitty query's, XTVERSION
};
inline constexpr Owed kEveryAnswer{true, true, true};

// The first token of `input`. With `more_may_come` false, a sequence that
// is still incomplete is taken as one keystroke of all that arrived, so a
// lone Escape key is still a key and no part of a sequence is left over.
// ESC before a C1 control (an answer in 8-bit form) is Escape alone, and
// SS3 before anything but a printable byte is Alt+O. `owed`, where known,
// is what the terminal may still answer: then an APC, DCS or OSC
// introducer is a key of its own (Alt and a letter) unless a string is
// owed, and the start of an owed answer that no key begins with (CSI ? or
// CSI >), followed by a byte that no owed answer continues, is
// interrupted. Not known, every answer's form is taken for an answer.
Token next_token(std::string_view input, bool more_may_come, std::optional<Owed> owed = {});

// Whether an incomplete token may still turn out to be one of the `owed`
// answers: what has come is the start of such an answer (a CSI sequence
// with only the parameters that answer has, or an APC, DCS or OSC string),
// or a lone ESC or 0xC2 that may begin one. The start of a character or of
// an SS3 key cannot.
bool may_become_reply(std::string_view partial, const Owed& owed);

// A reply taken apart: its kind, as the letter of its 7-bit introducer
// ('[' CSI, 'P' DCS, '_' APC, ']' OSC; 0 for none), and what follows the
// introducer, a string's terminator left off (a CSI's final byte kept).
struct ReplyParts {
  char kind;
  std::string_view body;
};
ReplyParts reply_parts(std::string_view reply);

// Whether a reply is a Device Attributes (DA1) answer: a terminal answers
// in order, so it proves that every earlier query has been answered.
bool is_device_attributes(std::string_view reply);

// Whether a DA1 answer lists attribute 4: the terminal shows sixel.
bool lists_sixel(std::string_view device_attributes);

}  // namespace bgi
