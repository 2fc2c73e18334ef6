// Splitting terminal input into keystrokes and replies.

#include "tty/keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using bgi::TokenKind;

// One input and the token expected at its front. Anything behind that token is there to show that
// it is left alone: "qx" gives a key of length 1, and the x waits for the next call.
struct Split {
  const char* name;
  std::string input;
  // True means that the end of the input may be only a pause, false that nothing follows. It
  // decides what a cut sequence is: a lone "\x1b" is incomplete while more may come and the Escape
  // key when nothing does.
  bool more_may_come;
  TokenKind kind;
  // Counted in bytes, not characters, so the three bytes of the euro sign make a key of length 3.
  // An incomplete token has length 0, since nothing may be consumed before its rest arrives.
  std::size_t length;
};

// Names the case in test listings.
void PrintTo(const Split& c, std::ostream* os) {
  *os << c.name;
}

class SplitTest : public testing::TestWithParam<Split> {};

TEST_P(SplitTest, FindsTheFirstToken) {
  const Split& c = GetParam();
  // No third argument is given, so these cases say nothing of what the terminal owes; the table
  // for OwedSplit covers that.
  bgi::Token t = bgi::next_token(c.input, c.more_may_come);
  EXPECT_EQ(t.kind, c.kind);
  // The kind alone would not do: a reply found one byte too long would swallow the key typed
  // behind it. In "\x1b[?62;4;22cq" the reply ends with the c at 11 bytes, and the q stays.
  EXPECT_EQ(t.length, c.length);
}

// Neighbouring rows often differ in one detail that decides the outcome. "\x1b[12;40R" is a cursor
// position but "\x1b[1;2R" a key, so the final R does not settle it. In "\x1b]l\xc3\x9c\x1b\\" the
// byte 9c belongs to a UTF-8 letter; taken for a C1 terminator it would end the string at 5 bytes
// instead of 7. Some literals are written in two pieces because a hex escape takes in every hex
// digit that follows it. The names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, SplitTest,
    testing::Values(
        Split{"letter", "qx", true, TokenKind::key, 1},
        Split{"ctrl_c", "\x03", true, TokenKind::key, 1},
        Split{"umlaut", "\xc3\xa4!", true, TokenKind::key, 2},
        Split{"euro", "\xe2\x82\xac", true, TokenKind::key, 3},
        Split{"emoji", "\xf0\x9f\x98\x80", true, TokenKind::key, 4},
        Split{"half_umlaut", "\xc3", true, TokenKind::incomplete, 0},
        Split{"half_umlaut_at_the_end", "\xc3", false, TokenKind::key, 1},
        Split{"stray_continuation", "\x80z", true, TokenKind::key, 1},
        Split{"broken_utf8", "\xe2z", true, TokenKind::key, 1},
        Split{"arrow", "\x1b[A", true, TokenKind::key, 3},
        Split{"ss3_arrow", "\x1bOB", true, TokenKind::key, 3},
        Split{"f5", "\x1b[15~x", true, TokenKind::key, 5},
        Split{"shift_arrow", "\x1b[1;2C", true, TokenKind::key, 6},
        Split{"alt_letter", "\x1bx", true, TokenKind::key, 2},
        Split{"alt_umlaut", "\x1b\xc3\xa4", true, TokenKind::key, 3},
        Split{"escape_alone", "\x1b", true, TokenKind::incomplete, 0},
        Split{"escape_alone_at_the_end", "\x1b", false, TokenKind::key, 1},
        Split{"two_escapes", "\x1b\x1b[A", true, TokenKind::key, 1},
        Split{"csi_in_parts", "\x1b[1;", true, TokenKind::incomplete, 0},
        Split{"csi_in_parts_at_the_end", "\x1b[1;", false, TokenKind::key, 4},
        Split{"csi_broken_by_a_control", "\x1b[1\x03", true, TokenKind::key, 3},
        Split{"device_attributes", "\x1b[?62;4;22cq", true, TokenKind::reply, 11},
        Split{"secondary_attributes", "\x1b[>41;379;0c", true, TokenKind::reply, 12},
        Split{"text_area_pixels", "\x1b[4;480;800t", true, TokenKind::reply, 12},
        Split{"graphics_attributes", "\x1b[?2;0;800;480S", true, TokenKind::reply, 15},
        Split{"kitty_reply", "\x1b_Gi=31;OK\x1b\\", true, TokenKind::reply, 12},
        Split{"kitty_reply_in_parts", "\x1b_Gi=31;O", true, TokenKind::incomplete, 0},
        Split{"osc_with_bel", "\x1b]11;rgb:0/0/0\a", true, TokenKind::reply, 15},
        Split{"dcs", "\x1bP1$r0m\x1b\\", true, TokenKind::reply, 9},
        Split{"window_in_cells", "\x1b[8;12;40t", true, TokenKind::reply, 10},
        Split{"cursor_position", "\x1b[12;40R", true, TokenKind::reply, 8},
        Split{"cursor_position_with_page", "\x1b[?12;40;1R", true, TokenKind::reply, 11},
        Split{"shift_f3", "\x1b[1;2R", true, TokenKind::key, 6},
        Split{"f3", "\x1b[R", true, TokenKind::key, 3},
        // The same replies as C1 controls, bare or UTF-8-encoded.
        Split{"device_attributes_c1", "\x9b?62;4cq", true, TokenKind::reply, 7},
        Split{"device_attributes_utf8_c1", "\xc2\x9b?62;4cq", true, TokenKind::reply, 8},
        Split{"utf8_c1_in_parts", "\xc2", true, TokenKind::incomplete, 0},
        Split{"c1_csi_in_parts", "\x9b?62;", true, TokenKind::incomplete, 0},
        Split{"cell_size_utf8_c1",
              "\xc2\x9b"
              "6;20;10t",
              true, TokenKind::reply, 10},
        Split{"kitty_reply_c1", "\x9fGi=31;OK\x9c", true, TokenKind::reply, 10},
        Split{"kitty_reply_utf8_c1", "\xc2\x9fGi=31;OK\xc2\x9c", true, TokenKind::reply, 12},
        Split{"version_c1_ended_7_bit", "\x90>|xterm\x1b\\", true, TokenKind::reply, 10},
        Split{"version_7_bit_ended_c1", "\x1bP>|xterm\x9c", true, TokenKind::reply, 10},
        Split{"u_umlaut_is_no_terminator", "\x1b]l\xc3\x9c\x1b\\", true, TokenKind::reply, 7},
        // Keys in 8-bit form stay keys.
        Split{"arrow_c1",
              "\x9b"
              "A",
              true, TokenKind::key, 2},
        Split{"f1_c1", "\x8fP", true, TokenKind::key, 2},
        Split{"arrow_utf8_c1",
              "\xc2\x9b"
              "Aq",
              true, TokenKind::key, 3},
        Split{"other_c1", "\x85q", true, TokenKind::key, 1},
        Split{"latin_letter_after_c2", "\xc2\xa7", true, TokenKind::key, 2},
        Split{"overlong_csi", "\x1b[" + std::string(100, '1'), true, TokenKind::key, 64}),
    [](const testing::TestParamInfo<Split>& test) { return std::string(test.param.name); });

// What the terminal owes changes what a sequence's start can be.
constexpr bgi::Owed kFrame{.device_attributes = true};
// Wider than kFrame: "\x1b[>4x" is a broken answer under this value, but a plain key of 5 bytes
// when only device attributes are owed.
constexpr bgi::Owed kSizes{.device_attributes = true, .control_sequences = true};

struct OwedSplit {
  const char* name;
  std::string input;
  // No value means that the caller does not know what is owed, which differs from an answer kind
  // known not to be owed. "\x1bP" without a value is incomplete, as a string may be starting;
  // "\x1b_" under kFrame is a key at once, as no string can come.
  std::optional<bgi::Owed> owed;
  TokenKind kind;
  // For an interrupted token this covers the answer's bytes up to the one that broke it.
  // "\x1b[?6x2c" gives 4, so the x is left to be read as a key and "2c" can still be recognised as
  // the answer's rest.
  std::size_t length;
};

// Names the case in test listings.
void PrintTo(const OwedSplit& c, std::ostream* os) {
  *os << c.name;
}

class OwedSplitTest : public testing::TestWithParam<OwedSplit> {};

TEST_P(OwedSplitTest, FindsTheFirstTokenByWhatIsOwed) {
  const OwedSplit& c = GetParam();
  // More input may come in each of these cases. "\x1b\xc2" relies on it: the c2 may yet turn out
  // to be half of a C1 control, so the Escape before it cannot be told apart from Alt and a
  // letter.
  bgi::Token t = bgi::next_token(c.input, true, c.owed);
  EXPECT_EQ(t.kind, c.kind);
  EXPECT_EQ(t.length, c.length);
}

// The same bytes appear under different debts to show that the debt decides. "\x1bP\x1b[?62;c"
// starts with a key of 2 bytes under kFrame, but with a cut string, a reply of 2 bytes, when
// strings are owed. A complete answer does not depend on it: "\x1b[8;24;80t" is a reply of 10
// bytes even under kFrame.
INSTANTIATE_TEST_SUITE_P(
    Keys, OwedSplitTest,
    testing::Values(
        // No string owed: its introducer is Alt and a letter.
        OwedSplit{"alt_p_before_an_answer", "\x1bP\x1b[?62;c", kFrame, TokenKind::key, 2},
        OwedSplit{"alt_underscore", "\x1b_", kFrame, TokenKind::key, 2},
        OwedSplit{"alt_bracket_before_a_c1_answer", "\x1b]\x9b?62;c", kFrame, TokenKind::key, 2},
        OwedSplit{"c1_dcs", "\x90", kFrame, TokenKind::key, 1},
        OwedSplit{"alt_p_while_strings_are_owed_is_a_cut_string", "\x1bP\x1b[?62;c",
                  bgi::kEveryAnswer, TokenKind::reply, 2},
        OwedSplit{"alt_p_while_nothing_is_known", "\x1bP", std::nullopt, TokenKind::incomplete, 0},
        // Whatever is owed: SS3 and Escape take no part of an answer behind them.
        OwedSplit{"alt_o_before_an_answer", "\x1bO\x1b[?62;c", std::nullopt, TokenKind::key, 2},
        OwedSplit{"alt_o_before_a_c1_answer", "\x1bO\x9b?62;c", kFrame, TokenKind::key, 2},
        OwedSplit{"escape_before_a_c1_answer", "\x1b\x9b?62;c", std::nullopt, TokenKind::key, 1},
        OwedSplit{"escape_before_a_utf8_c1_answer", "\x1b\xc2\x9b?62;c", kFrame, TokenKind::key, 1},
        OwedSplit{"escape_before_half_a_utf8_c1", "\x1b\xc2", kFrame, TokenKind::incomplete, 0},
        // An owed answer no key begins like, broken off by a key.
        OwedSplit{"answer_broken_by_a_letter", "\x1b[?6x2c", kFrame, TokenKind::interrupted, 4},
        OwedSplit{"answer_broken_by_alt_o", "\x1b[?6\x1bO2c", kFrame, TokenKind::interrupted, 4},
        OwedSplit{"c1_answer_broken_by_escape", "\x9b?\x1b", kFrame, TokenKind::interrupted, 2},
        OwedSplit{"answer_broken_by_a_private_marker", "\x1b[?6?", kFrame, TokenKind::interrupted,
                  4},
        OwedSplit{"secondary_attributes_broken_off", "\x1b[>4x", kSizes, TokenKind::interrupted, 4},
        OwedSplit{"secondary_attributes_not_owed", "\x1b[>4x", kFrame, TokenKind::key, 5},
        OwedSplit{"broken_while_nothing_is_known", "\x1b[?6x", std::nullopt, TokenKind::key, 5},
        // Complete answers and keys are what they are.
        OwedSplit{"size_answer_not_owed", "\x1b[8;24;80t", kFrame, TokenKind::reply, 10},
        OwedSplit{"graphics_attributes_not_owed", "\x1b[?2;0;800;480S", kFrame, TokenKind::reply,
                  15},
        OwedSplit{"arrow", "\x1b[A", kFrame, TokenKind::key, 3},
        OwedSplit{"f5_in_parts", "\x1b[15", kFrame, TokenKind::incomplete, 0}),
    [](const testing::TestParamInfo<OwedSplit>& test) { return std::string(test.param.name); });

// Whether what has come of a sequence may still be one of the answers owed.
TEST(Keys, ASequenceMayBecomeOnlyAnAnswerThatIsOwed) {
  struct Case {
    std::string partial;
    bgi::Owed owed;
    bool may;
  };
  // Each row turns on the first byte that rules an answer in or out. A DA1 answer has a question
  // mark after its bracket, so "\x1b[1" cannot become one, while a size answer goes straight on
  // with digits. The byte c2 may begin a UTF-8-encoded C1 control; c3 cannot, whatever is owed.
  const Case cases[] = {
      {"\x1b", kFrame, true},
      {"\x1b", bgi::Owed{}, false},
      {"\xc2", kFrame, true},
      {"\x1b[", kFrame, true},
      {"\x1b[?62;", kFrame, true},
      {"\x9b?6", kFrame, true},
      {"\x1b[1", kFrame, false},
      {"\x1b[1;5", kSizes, true},
      {"\x1b[>", kFrame, false},
      {"\x1b[>41;", kSizes, true},
      {"\x1b[1$", kSizes, false},
      {"\x1bP>|", bgi::kEveryAnswer, true},
      {"\x1b_G", kSizes, false},
      {"\x1bO", bgi::kEveryAnswer, false},
      {"\xc3", bgi::kEveryAnswer, false},
  };
  // The flags are printed without separators, in the order device attributes, control sequences,
  // strings.
  for (const Case& c : cases)
    EXPECT_EQ(bgi::may_become_reply(c.partial, c.owed), c.may)
        << testing::PrintToString(c.partial) << " owed " << c.owed.device_attributes
        << c.owed.control_sequences << c.owed.strings;
}

TEST(Keys, EveryInputSplitsIntoTokensThatCoverIt) {
  // Whatever arrives, taking tokens one by one consumes it entirely.
  const std::string inputs[] = {"\x1b[?1;2c\x1b[A\xc3\xa4q", "\x1b_G\x1b_G\x1b\\", "\x1b[\x1b[\x1b",
                                std::string("\0\x1b\0", 3)};
  // The last input is built with an explicit length because it contains NUL bytes, at which a
  // plain literal would be cut off. The others hold sequences broken off by the next one.
  for (const std::string& input : inputs) {
    std::size_t at = 0;
    while (at < input.size()) {
      // With false the tail must be settled as some token. With true, a closing "\x1b" would be
      // incomplete with length 0, and the loop could not move on.
      bgi::Token t = bgi::next_token(std::string_view(input).substr(at), false);
      // An ASSERT rather than an EXPECT: it leaves the test, where carrying on with length 0 would
      // loop for ever.
      ASSERT_GT(t.length, 0u) << "stuck at " << at;
      at += t.length;
    }
    // The loop also ends when a token claims more bytes than are left; only this comparison
    // notices that.
    EXPECT_EQ(at, input.size());
  }
}

}  // namespace

// Which DA1 answers say sixel: attribute 4 as a whole number, in any of
// the forms a reply may take, and nothing that is not a DA1 answer.
TEST(Keys, ADeviceAttributesAnswerListsSixelOnlyByAttributeFour) {
  struct Case {
    const char* reply;
    bool sixel;
  };
  // The false rows are those a simpler check would get wrong. A search for the digit 4 would
  // accept "14;24;44" and "040", and one for a parameter equal to 4 would accept the size answer
  // "\x1b[4;456;800t", which lacks the question mark and the final c.
  const Case cases[] = {
      {"\x1b[?62;4;9;22c", true},  // xterm as a VT340
      {"\x1b[?4c", true},          // alone
      {"\x9b?63;1;4c", true},      // C1 form
      {"\xc2\x9b?63;4c", true},    // C1 sent UTF-8-encoded
      {"\x1b[?1;2c", false},       // tmux itself
      {"\x1b[?14;24;44c", false},  // fours inside other numbers
      {"\x1b[?62;040c", false},    // 40, not 4
      {"\x1b[4;456;800t", false},  // not a DA1 answer
      {"\x1b[?c", false},          // an empty list
  };
  for (const Case& c : cases)
    EXPECT_EQ(bgi::lists_sixel(c.reply), c.sixel) << testing::PrintToString(std::string(c.reply));
}
