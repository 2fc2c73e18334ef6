// The text screen around the picture: where the program leaves the cursor
// for the shell, the line that says why it ended, and what the terminal
// keeps to scroll back to.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "end_to_end_helpers.h"
#include "pty_terminal.h"

namespace {

// Printed by the shell right after the program: where it stands shows
// where the program left the cursor.
const std::string kShellText = "[Shell]";

// Rows from `first` on, joined with "\n", trailing empty rows dropped.
std::string rows_from(const PtyTerminal& t, int first) {
  std::string text;
  for (int row = first; row < t.rows(); ++row) text += t.line(row) + "\n";
  while (text.ends_with("\n\n")) text.pop_back();
  if (text == "\n") text.clear();
  return text;
}

struct End {
  const char* name;
  std::vector<std::string> prompted;  // each typed once its prompt stands at the cursor
  std::string typed = "";             // then typed at the next prompt
  std::string rows;                   // the screen from row 5 (the first prompt) on
  int status;
};

// Names the case in test listings.
void PrintTo(const End& c, std::ostream* os) {
  *os << c.name;
}

const std::string kWindowEmpty =
    "kringelbold: Das Fenster ist leer: x-Obergrenze nicht größer als x-Untergrenze.";
const std::string kCommaAtB =
    "kringelbold: »,5« bei »Zweiter Parameter (b)«: keine Zahl; 0.5 statt 0,5.";
// What the first prompt shows once the two answers after it were not waited for.
const std::string kRestNotWaitedFor =
    "Startwert x: Startwert y:\n"
    "x-Untergrenze: x-Obergrenze: y-Untergrenze: y-Obergrenze:\n";

// clang-format off
const End kEnds[] = {
    {.name = "overflow", .prompted = {"1", "1", "800", "800", "0", "1", "0", "1"},
     .rows = "", .status = 0},
    {.name = "empty_window", .prompted = {"1", "1", "0", "0", "5", "5", "0", "1"},
     .rows = "Erster Parameter (a): 1\nZweiter Parameter (b): 1\n\nStartwert x: 0\n"
             "Startwert y: 0\n\nx-Untergrenze: 5\nx-Obergrenze: 5\ny-Untergrenze: 0\n"
             "y-Obergrenze: 1\n" + kWindowEmpty + "\n" + kShellText + "\n",
     .status = 2},
    {.name = "decimal_comma", .prompted = {"1"}, .typed = "0,5\n",
     .rows = "Erster Parameter (a): 1\nZweiter Parameter (b): 0,5\n\n" + kRestNotWaitedFor +
             kCommaAtB + "\n" + kShellText + "\n",
     .status = 2},
    {.name = "end_of_input", .prompted = {"1"}, .typed = "\x04",
     .rows = "Erster Parameter (a): 1\nZweiter Parameter (b):\n" + kRestNotWaitedFor +
             "kringelbold: keine Antwort auf »Zweiter Parameter (b)«: Eingabe zu Ende.\n" +
             kShellText + "\n",
     .status = 2},
};
// clang-format on

class LineEnd : public testing::TestWithParam<End> {};

// The shell's next text starts at column 0, and a message stands on a
// line of its own, however the dialogue left the cursor.
TEST_P(LineEnd, LeavesTheCursorAtTheStartOfALine) {
  const End& c = GetParam();
  PtyTerminal t;
  t.start({"/bin/sh", "-c", kBinary + "; s=$?; printf '" + kShellText + "'; exit $s"},
          test_environment());
  answer(t, c.prompted);
  if (!c.typed.empty()) {
    const std::string& next = kPrompts[c.prompted.size()];
    ASSERT_TRUE(t.wait_until([&] { return t.line(t.cursor().row) == next; })) << t.screen();
    t.type(c.typed);
  }
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), c.status);
  if (c.status == 0) {
    EXPECT_EQ(t.screen(), "Überlauf!\n" + kShellText);
  } else {
    EXPECT_EQ(rows_from(t, 5), c.rows) << t.screen();
  }
}

INSTANTIATE_TEST_SUITE_P(TextScreen, LineEnd, testing::ValuesIn(kEnds),
                         [](const testing::TestParamInfo<End>& test) {
                           return std::string(test.param.name);
                         });

struct PipedEnd {
  const char* name;
  std::string input;
  std::string err;  // all of standard error
};

// Names the case in test listings.
void PrintTo(const PipedEnd& c, std::ostream* os) {
  *os << c.name;
}

class PipedLineEnd : public testing::TestWithParam<PipedEnd> {};

// Through pipes the program's bytes are its text alone: nothing is added
// to end a line.
TEST_P(PipedLineEnd, WritesOnlyTheText) {
  const PipedEnd& c = GetParam();
  PipedRun run = run_without_terminal(c.input);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, kDialogueText);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    TextScreen, PipedLineEnd,
    testing::Values(PipedEnd{"empty_window", "1 1 0 0 5 5 0 1\n", kWindowEmpty + "\n"},
                    PipedEnd{"decimal_comma", "1 0,5\n", kCommaAtB + "\n"},
                    PipedEnd{"end_of_input", "1\n",
                             "kringelbold: keine Antwort auf »Zweiter Parameter (b)«: "
                             "Eingabe zu Ende.\n"}),
    [](const testing::TestParamInfo<PipedEnd>& test) { return std::string(test.param.name); });

// The dialogue's fifteen lines as the screen shows them with `values`
// typed, one a line.
std::vector<std::string> dialogue_lines(const std::vector<std::string>& values) {
  std::vector<std::string> lines = {"Kringelbold-Abbildung", "", "x -> |x| - b*y + a", "y -> x",
                                    ""};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i == 2 || i == 4) lines.push_back("");  // before the start point and the window
    lines.push_back(kPrompts[i] + " " + values[i]);
  }
  return lines;
}

// What stood on the screen before the start, and the whole dialogue, are
// in the scrollback afterwards; the screen itself is blank, or shows the
// message alone.
TEST(TextScreen, KeepsTheScreenInTheScrollback) {
  for (bool overflow : {false, true}) {
    SCOPED_TRACE(overflow ? "overflow" : "key");
    PtyTerminal t;
    t.start({"/bin/sh", "-c", "printf 'Zuvor gezeigt\\n'; " + kBinary}, test_environment());
    std::vector<std::string> values = kFixedPoint;
    if (overflow) values[2] = values[3] = "800";
    answer(t, values);
    if (!overflow) {
      ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
      t.type("q");
    }
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.exit_status(), 0);
    std::vector<std::string> kept = {"Zuvor gezeigt"};
    for (const std::string& line : dialogue_lines(values)) kept.push_back(line);
    EXPECT_EQ(t.scrollback(), kept);
    EXPECT_EQ(t.screen(), overflow ? "Überlauf!" : "");
    expect_terminal_given_back(t);
  }
}

}  // namespace
