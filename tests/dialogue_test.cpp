// Which answer of the dialogue the error line names, and how it shows it.

#include "text/dialogue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using bgi::Charset;

// The eight prompts as the program writes them.
const char* const kPromptTexts[] = {
    "Kringelbold-Abbildung\n\nx -> |x| - b*y + a\ny -> x\n\n"
    "Erster Parameter (a): ",
    "Zweiter Parameter (b): ",
    "\nStartwert x: ",
    "Startwert y: ",
    "\nx-Untergrenze: ",
    "x-Obergrenze: ",
    "y-Untergrenze: ",
    "y-Obergrenze: "};

struct Answers {
  const char* name;
  std::string input;
  std::string fault;
  Charset charset = Charset::utf8;
};

// Names the case in test listings.
void PrintTo(const Answers& c, std::ostream* os) {
  *os << c.name;
}

std::string no_number(const std::string& shown, const std::string& question) {
  return "»" + shown + "« bei »" + question + "«: keine Zahl; 0.5 statt 0,5.";
}

// clang-format off
const Answers kAnswers[] = {
    {.name = "all_numbers", .input = "1 1 -0.1 0 -3 8 -3 8\n", .fault = ""},
    {.name = "letter_first", .input = "x\n", .fault = no_number("x", "Erster Parameter (a)")},
    // The read of b takes 0 and stops at the comma, where the next finds no number.
    {.name = "comma_in_b", .input = "1\n0,5\n1 1 0 2 0 2\n",
     .fault = no_number(",5", "Zweiter Parameter (b)")},
    // Nothing reads after the last answer: what it left is named all the same.
    {.name = "comma_in_the_last", .input = "1 1 1 1 0 2 0 2,5\n",
     .fault = no_number(",5", "y-Obergrenze")},
    // A minus right after a number begins the next one: both are read whole.
    {.name = "number_runs_into_the_next", .input = "1-1 1 1 0 2 0 2\n", .fault = ""},
    {.name = "first_fault_kept", .input = "1 1 1 x\n", .fault = no_number("x", "Startwert y")},
    {.name = "input_ends", .input = "1 1\n1", .fault = "keine Antwort auf »Startwert y«: Eingabe zu Ende."},
    {.name = "empty_input", .input = "", .fault = "keine Antwort auf »Erster Parameter (a)«: Eingabe zu Ende."},
    {.name = "controls_shown_as_question_marks", .input = "\x1b]0;x\x07\n",
     .fault = no_number("?]0;x?", "Erster Parameter (a)")},
    {.name = "text_reordering_shown_as_question_mark", .input = "a\u202eb\n",
     .fault = no_number("a?b", "Erster Parameter (a)")},
    {.name = "long_text_cut", .input = "abcdefghij\n", .fault = no_number("abcdef…", "Erster Parameter (a)")},
    {.name = "utf8_letter", .input = "ä\n", .fault = no_number("ä", "Erster Parameter (a)")},
    {.name = "latin1_letter", .input = "\xe4\n", .fault = no_number("ä", "Erster Parameter (a)"),
     .charset = Charset::latin1},
    {.name = "ascii_high_byte", .input = "\xe4\n", .fault = no_number("?", "Erster Parameter (a)"),
     .charset = Charset::ascii},
    {.name = "malformed_utf8", .input = "\xc3(\n", .fault = no_number("?(", "Erster Parameter (a)")},
};
// clang-format on

class DialogueFault : public testing::TestWithParam<Answers> {};

TEST_P(DialogueFault, NamesTheFirstAnswerThatWasNoNumber) {
  const Answers& c = GetParam();
  bgi::Dialogue dialogue;
  bgi::TextSource in(c.input);
  for (const char* prompt : kPromptTexts) {
    dialogue.wrote(prompt);
    double value = 0;
    dialogue.read(in, value, c.charset);
  }
  EXPECT_EQ(dialogue.fault(), c.fault);
}

INSTANTIATE_TEST_SUITE_P(Dialogue, DialogueFault, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<Answers>& test) {
                           return std::string(test.param.name);
                         });

TEST(Dialogue, ReadsAsTheConversionDoes) {
  bgi::Dialogue dialogue;
  bgi::TextSource in(" 0,5\n");
  double value = 7;
  EXPECT_EQ(dialogue.read(in, value, Charset::utf8), bgi::ReadResult::number);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(dialogue.read(in, value, Charset::utf8), bgi::ReadResult::no_number);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(in.rest(), ",5\n") << "the comma stays for every later read";
}

}  // namespace
