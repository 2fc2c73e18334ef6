// The real program in a pseudo-terminal, as a user at a terminal sees it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "end_to_end_helpers.h"
#include "pty_terminal.h"

namespace {

TEST(Dialogue, ShowsTheFifteenLines) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, {"1", "1", "0", "0", "5", "5", "0", "1"});
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 2);
  const std::vector<std::string> expected = {"Kringelbold-Abbildung",
                                             "",
                                             "x -> |x| - b*y + a",
                                             "y -> x",
                                             "",
                                             "Erster Parameter (a): 1",
                                             "Zweiter Parameter (b): 1",
                                             "",
                                             "Startwert x: 0",
                                             "Startwert y: 0",
                                             "",
                                             "x-Untergrenze: 5",
                                             "x-Obergrenze: 5",
                                             "y-Untergrenze: 0",
                                             "y-Obergrenze: 1"};
  for (int row = 0; row < 15; ++row) EXPECT_EQ(t.line(row), expected[row]) << "row " << row;
  EXPECT_TRUE(
      t.line(15).starts_with("kringelbold: Das Fenster ist leer: x-Obergrenze nicht größer"))
      << t.line(15);
  EXPECT_EQ(t.output().find("\x1b[?1049h"), std::string::npos) << "no graphics for an empty window";
}

struct Typed {
  const char* name;
  std::vector<std::string> keystrokes;  // typed at the first prompt
  std::vector<std::string> rows;        // rows 5 on, as they then stand
  std::string rest = "";                // typed then, to end the dialogue
};

// Names the case in test listings.
void PrintTo(const Typed& c, std::ostream* os) {
  *os << c.name;
}

class DialogueInput : public testing::TestWithParam<Typed> {};

TEST_P(DialogueInput, ReadsAsTheConversionDoes) {
  const Typed& c = GetParam();
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  ASSERT_TRUE(t.wait_until([&] { return t.line(5) == kPrompts[0]; }));
  for (const std::string& k : c.keystrokes) t.type(k);
  ASSERT_TRUE(t.wait_until([&] {
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      if (t.line(5 + int(i)) != c.rows[i]) return false;
    return true;
  })) << t.screen();
  t.type(c.rest);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, DialogueInput,
    testing::Values(
        // The second number is taken without waiting; the start point is asked for next.
        Typed{"two_answers_on_one_line",
              {"1 1\n"},
              {"Erster Parameter (a): 1 1", "Zweiter Parameter (b):", "Startwert x:"},
              "0 0 0 0 0 0\n"},
        Typed{"empty_lines_first",
              {"\n", "\n", "2\n"},
              {"Erster Parameter (a):", "", "2", "Zweiter Parameter (b):"},
              "0 0 0 0 0 0 0\n"},
        // A letter stops every read: all prompts follow at once, and the
        // error line names it.
        Typed{"a_letter",
              {"x\n"},
              {"Erster Parameter (a): x", "Zweiter Parameter (b):", "Startwert x: Startwert y:",
               "x-Untergrenze: x-Obergrenze: y-Untergrenze: y-Obergrenze:",
               "kringelbold: »x« bei »Erster Parameter (a)«: keine Zahl; 0.5 statt 0,5."}},
        Typed{"a_decimal_comma",
              {"1,5\n"},
              {"Erster Parameter (a): 1,5", "Zweiter Parameter (b):", "Startwert x: Startwert y:",
               "x-Untergrenze: x-Obergrenze: y-Untergrenze: y-Obergrenze:",
               "kringelbold: »,5« bei »Erster Parameter (a)«: keine Zahl; 0.5 statt 0,5."}},
        Typed{"end_of_input",
              {"\x04"},
              {"Erster Parameter (a): Zweiter Parameter (b):", "Startwert x: Startwert y:",
               "x-Untergrenze: x-Obergrenze: y-Untergrenze: y-Obergrenze:",
               "kringelbold: keine Antwort auf »Erster Parameter (a)«: Eingabe zu Ende."}}),
    [](const testing::TestParamInfo<Typed>& test) { return std::string(test.param.name); });

TEST(Graphics, DrawsAFixedPointAsOneBrailleDot) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  // a = 1, b = 1 from (1, 1) stays at (1, 1): on 160 x 96 braille pixels in
  // [0, 2]^2 that is column trunc(159 / 2) = 79, row 95 - trunc(95 / 2) = 48,
  // the right dot of the top row of cell (12, 39).
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
  EXPECT_FALSE(t.cursor_visible());
  EXPECT_EQ(t.foreground(12, 39), 4) << "colour 1 is ANSI blue";
  EXPECT_EQ(t.background(12, 39), 0);
  EXPECT_EQ(t.background(0, 0), 0) << "the screen is blank in colour 0";
  std::size_t written = t.output().size();
  t.settle(std::chrono::milliseconds(300));
  EXPECT_EQ(t.output().size(), written) << "nothing is written while nothing changes";
  for (int row = 0; row < t.rows(); ++row)
    for (int column = 0; column < t.columns(); ++column)
      if (row != 12 || column != 39) {
        ASSERT_TRUE(blank_cell(t.cell(row, column))) << row << "," << column;
      }

  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_EQ(t.screen(), "") << "the text screen is blank";
  EXPECT_EQ(t.cursor().row, 0);
  EXPECT_EQ(t.cursor().col, 0);
  expect_terminal_given_back(t);
}

TEST(Graphics, ALongOrbitFillsTheScreenWhileItIsComputed) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kLongOrbit);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && count_dots(t) > 300; }))
      << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  expect_terminal_given_back(t);
}

// A folder of locales beyond C and C.UTF-8, for LOCPATH: de_DE in
// ISO 8859-1, made once with localedef. Empty when localedef failed.
const std::string& test_locales() {
  static const std::string folder = [] {
    char dir[] = "/tmp/kringelbold-locales-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return std::string();
    std::string command =
        std::string("localedef -i de_DE -f ISO-8859-1 ") + dir + "/de_DE.ISO-8859-1 2>&1";
    // glibc keeps the copy of LOCPATH it splits: not the program's leak.
    std::ofstream(std::string(dir) + "/leaks.supp") << "leak:__argz_add_sep\n";
    return std::system(command.c_str()) == 0 ? std::string(dir) : std::string();
  }();
  return folder;
}

struct Locale {
  const char* name;
  std::vector<std::string> variables;  // LC_ALL, LC_CTYPE, LANG as set or unset
  std::string message;                 // the bytes "Überlauf!" is written in
};

// Names the case in test listings.
void PrintTo(const Locale& c, std::ostream* os) {
  *os << c.name;
}

// The environment of a locale case: LOCPATH for the test's own locales.
std::vector<std::string> locale_environment(const Locale& c) {
  std::vector<std::string> env = c.variables;
  env.push_back("LOCPATH=" + test_locales());
  env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" + test_locales() + "/leaks.supp");
  return test_environment(env);
}

const char kLatin1[] = "de_DE.ISO-8859-1";
const std::string kUtf8Message = "Überlauf!";
const std::string kLatin1Message =
    "\xdc"
    "berlauf!";
const std::string kAsciiMessage = "Ueberlauf!";

// The character set is LC_ALL's, else LC_CTYPE's, else LANG's; an empty
// variable counts as unset, a locale that does not exist as C.
const Locale kLocales[] = {
    {"utf8", {"LC_ALL=C.UTF-8"}, kUtf8Message},
    {"c", {"LC_ALL=C"}, kAsciiMessage},
    {"latin1", {std::string("LC_ALL=") + kLatin1}, kLatin1Message},
    {"lc_all_over_lc_ctype", {"LC_ALL=C", "LC_CTYPE=C.UTF-8", "LANG=C.UTF-8"}, kAsciiMessage},
    {"lc_all_latin1_over_lc_ctype",
     {std::string("LC_ALL=") + kLatin1, "LC_CTYPE=C.UTF-8"},
     kLatin1Message},
    {"lc_ctype_over_lang", {"LC_ALL", "LC_CTYPE=C.UTF-8", "LANG=C"}, kUtf8Message},
    {"lc_ctype_c_over_lang", {"LC_ALL", "LC_CTYPE=C", "LANG=C.UTF-8"}, kAsciiMessage},
    {"empty_lc_all", {"LC_ALL=", "LC_CTYPE=C.UTF-8"}, kUtf8Message},
    {"lang_alone", {"LC_ALL", "LANG=C.UTF-8"}, kUtf8Message},
    {"lang_latin1", {"LC_ALL", std::string("LANG=") + kLatin1}, kLatin1Message},
    {"none", {"LC_ALL"}, kAsciiMessage},
    {"unknown", {"LC_ALL=xx_YY.UTF-8"}, kAsciiMessage},
};

class Escape : public testing::TestWithParam<Locale> {
 protected:
  void SetUp() override { ASSERT_FALSE(test_locales().empty()) << "localedef failed"; }
};

// What the program wrote last, after leaving the graphics screen and
// blanking the text screen, is the message in the locale's character set
// and a line end.
TEST_P(Escape, ShowsUeberlaufAloneOnTheTextScreen) {
  PtyTerminal t;
  t.start({kBinary}, locale_environment(GetParam()));
  answer(t, {"1", "1", "800", "800", "0", "1", "0", "1"});
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  const std::string& message = GetParam().message;
  std::optional<std::string> after = after_the_restore(t.output());
  ASSERT_TRUE(after) << "the restore came last";
  EXPECT_EQ(*after, message + "\r\n");
  // The emulator reads UTF-8; a Latin-1 byte is not its to show.
  if (message != kLatin1Message) {
    EXPECT_EQ(t.screen(), message);
  }
  EXPECT_EQ(t.cursor().row, 1);
  EXPECT_EQ(t.cursor().col, 0);
  expect_terminal_given_back(t);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Escape, testing::ValuesIn(kLocales),
                         [](const testing::TestParamInfo<Locale>& test) {
                           return std::string(test.param.name);
                         });

// a = 1, b = 1.00000002 from (-0.1, 0) in [-3, 8]^2 (late_escape in
// orbits.txt): the orbit fills much of the window and leaves the disc after
// 273 780 596 passes, about a second of plotting.
const std::vector<std::string> kLateEscape = {"1", "1.00000002", "-0.1", "0", "-3", "8", "-3", "8"};

// The picture is on the screen when the orbit escapes: it goes, and
// "Überlauf!" stands alone on the text screen.
TEST(Graphics, AnEscapeAfterAPictureLeavesOnlyTheMessage) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kLateEscape);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && count_dots(t) > 300; }))
      << t.screen();
  ASSERT_TRUE(t.running()) << "escaped before the picture was seen";
  ASSERT_TRUE(t.wait_exit(std::chrono::seconds(45)));
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_EQ(t.screen(), "Überlauf!");
  EXPECT_EQ(t.cursor().row, 1);
  EXPECT_EQ(t.cursor().col, 0);
  expect_terminal_given_back(t);
}

class CellView : public testing::TestWithParam<Locale> {
 protected:
  void SetUp() override { ASSERT_FALSE(test_locales().empty()) << "localedef failed"; }
};

// Braille needs UTF-8: elsewhere the cells are ASCII. On 80 x 48 pixels
// the fixed point is column trunc(79 / 2) = 39, row 47 - trunc(47 / 2) =
// 24, the upper half of cell (12, 39).
TEST_P(CellView, IsAsciiWhereTheLocaleIsNotUtf8) {
  PtyTerminal t;
  t.start({kBinary}, locale_environment(GetParam()));
  bool utf8 = GetParam().message == kUtf8Message;
  answer(t, kFixedPoint);
  char32_t dot = utf8 ? kFixedPointDot : U'\'';
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && t.cell(12, 39) == dot; }))
      << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  if (!utf8) {
    for (unsigned char c : t.output()) ASSERT_LT(c, 0x80) << "only ASCII";
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CellView,
                         testing::Values(kLocales[1], kLocales[2], kLocales[5], kLocales[6]),
                         [](const testing::TestParamInfo<Locale>& test) {
                           return std::string(test.param.name);
                         });

struct Key {
  const char* name;
  std::string bytes;
};

// Names the case in test listings.
void PrintTo(const Key& c, std::ostream* os) {
  *os << c.name;
}

class KeyEnd : public testing::TestWithParam<Key> {};

TEST_P(KeyEnd, TakesTheWholeKeystrokeAndNothingReachesTheShell) {
  PtyTerminal t;
  t.start({"/bin/sh", "-c", kBinary + kThenShowRest}, test_environment());
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); }));
  t.type(GetParam().bytes);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.screen(), "status=0 rest<>");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, KeyEnd,
                         testing::Values(Key{"letter", "q"}, Key{"arrow", "\x1b[A"},
                                         Key{"function_key", "\x1b[15~"}, Key{"umlaut", "ä"},
                                         Key{"escape", "\x1b"}, Key{"ctrl_c", "\x03"},
                                         Key{"ctrl_z", "\x1a"}, Key{"several_keys", "abc\x1b[B"}),
                         [](const testing::TestParamInfo<Key>& test) {
                           return std::string(test.param.name);
                         });

TEST(Graphics, OutputToAFileGetsTextOnlyAndTheTerminalTheGraphics) {
  char path[] = "/tmp/kringelbold-out-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  PtyTerminal t;
  t.start({"/bin/sh", "-c", kBinary + " > " + path}, test_environment());
  // Without the prompts on the screen, answer blind; the start point escapes.
  t.type(answers({"1", "1", "800", "800", "0", "1", "0", "1"}));
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  std::ifstream file(path);
  std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ::unlink(path);
  EXPECT_EQ(written, kDialogueText + "Überlauf!") << "no escape bytes in the file";
  EXPECT_NE(t.output().find("\x1b[?1049h"), std::string::npos) << "graphics on the terminal";
  expect_terminal_given_back(t);
}

TEST(Graphics, AnswersFromAPipeAndTheKeyFromTheKeyboard) {
  PtyTerminal t;
  t.start({"/bin/sh", "-c", piped_answers(kFixedPoint, kBinary)}, test_environment());
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 0);
  expect_terminal_given_back(t);
}

TEST(Graphics, ATerminalThatGoesAwayEndsTheProgramQuietly) {
  PtyTerminal t;
  t.start({kBinary}, test_environment());
  answer(t, kLongOrbit);
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen(); }));
  t.hang_up();
  ASSERT_TRUE(t.wait_exit(std::chrono::seconds(5))) << "still running without its terminal";
  EXPECT_EQ(t.exit_signal(), SIGHUP);
}

// Started from modes unlike raw mode's in every field the program sets,
// each way a plot can end gives back every one of them.
enum class Ending { key, overflow, signal, stop_and_continue };

// Names the case in test listings.
void PrintTo(Ending e, std::ostream* os) {
  const char* names[] = {"key", "overflow", "signal", "stop_and_continue"};
  *os << names[int(e)];
}

// The plot is in raw mode, and that differs from the modes at the start in
// each field the program sets: else the end's comparison would prove little.
void expect_raw_unlike_the_start(const PtyTerminal& t) {
  std::string changed = mode_differences(t.modes_at_start(), t.modes());
  for (const char* field : {"c_iflag", "c_lflag", "c_cc[VMIN]", "c_cc[VTIME]"})
    EXPECT_NE(changed.find(field), std::string::npos) << field << " unchanged in\n" << changed;
  if (t.modes_at_start().c_cflag & PARENB) {
    EXPECT_NE(changed.find("c_cflag"), std::string::npos) << changed;
  }
}

class UnusualModes : public testing::TestWithParam<Ending> {};

TEST_P(UnusualModes, AreGivenBackFieldByField) {
  Ending ending = GetParam();
  PtyTerminal t;
  if (ending == Ending::stop_and_continue)
    t.start({JOB_SHELL, kBinary}, test_environment(), set_unusual_modes);
  else
    t.start({kBinary}, test_environment(), set_unusual_modes);
  if (ending == Ending::overflow) {
    answer(t, {"1", "1", "800", "800", "0", "1", "0", "1"});
    ASSERT_TRUE(t.wait_exit());
    EXPECT_EQ(t.screen(), "Überlauf!");
    expect_terminal_given_back(t);
    return;
  }
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
  expect_raw_unlike_the_start(t);
  switch (ending) {
    case Ending::key:
      t.type("q");
      ASSERT_TRUE(t.wait_exit());
      EXPECT_EQ(t.exit_status(), 0);
      break;
    case Ending::signal:
      ::kill(t.pid(), SIGTERM);
      ASSERT_TRUE(t.wait_exit());
      EXPECT_EQ(t.exit_signal(), SIGTERM);
      break;
    case Ending::stop_and_continue:
      ::kill(::tcgetpgrp(t.pty()), SIGTSTP);
      ASSERT_TRUE(t.wait_until([&] { return t.screen().find("[stopped]") != std::string::npos; }))
          << t.screen();
      EXPECT_EQ(mode_differences(t.modes_at_start(), t.modes()), "") << "the shell's modes";
      t.type("fg\n");
      ASSERT_TRUE(t.wait_until([&] { return shows_fixed_point(t); })) << t.screen();
      expect_raw_unlike_the_start(t);
      t.type("q");
      ASSERT_TRUE(t.wait_exit());
      EXPECT_NE(t.screen().find("[status 0]"), std::string::npos) << t.screen();
      break;
    case Ending::overflow:
      break;
  }
  expect_terminal_given_back(t);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, UnusualModes,
                         testing::Values(Ending::key, Ending::overflow, Ending::signal,
                                         Ending::stop_and_continue),
                         [](const testing::TestParamInfo<Ending>& test) {
                           return testing::PrintToString(test.param);
                         });

struct NoGraphics {
  const char* name;
  std::vector<std::string> environment;
  const char* reason;
};

// Names the case in test listings.
void PrintTo(const NoGraphics& c, std::ostream* os) {
  *os << c.name;
}

class GraphicsUnavailable : public testing::TestWithParam<NoGraphics> {};

TEST_P(GraphicsUnavailable, SaysWhyAndEndsWithStatusOne) {
  PtyTerminal t;
  t.start({kBinary}, test_environment(GetParam().environment));
  answer(t, kFixedPoint);
  ASSERT_TRUE(t.wait_exit());
  EXPECT_EQ(t.exit_status(), 1);
  EXPECT_EQ(t.line(15),
            std::string("kringelbold: Grafik kann nicht gestartet werden: ") + GetParam().reason);
  EXPECT_EQ(t.output().find('\x1b'), std::string::npos) << "no escape bytes at all";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, GraphicsUnavailable,
    testing::Values(NoGraphics{"dumb", {"TERM=dumb"}, "TERM=dumb kann keine Grafik"},
                    NoGraphics{"unset", {"TERM"}, "TERM ist nicht gesetzt"}),
    [](const testing::TestParamInfo<NoGraphics>& test) { return std::string(test.param.name); });

TEST(NoTerminal, WritesTheDialogueAsPlainTextAndEndsWithStatusOne) {
  PipedRun run = run_without_terminal(answers(kFixedPoint));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kDialogueText);
  EXPECT_EQ(run.err,
            "kringelbold: Grafik kann nicht gestartet werden: kein Terminal (/dev/tty fehlt)\n");
}

TEST(NoTerminal, AnEmptyWindowEndsWithStatusTwo) {
  PipedRun run = run_without_terminal(answers({"1", "1", "0", "0", "0", "1", "1", "1"}));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "kringelbold: Das Fenster ist leer: y-Obergrenze nicht größer als y-Untergrenze.\n");
}

}  // namespace
