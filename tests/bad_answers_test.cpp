// Bad answers at every prompt: the run ends as the dialogue says, with
// the terminal given back. The table is what docs/terminals.md claims:
// answers that are no number stop every later read and are named in the
// error line; 1e999, 100 000 digits, +INF and -NAN are numbers, and the
// dialogue goes on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "end_to_end_helpers.h"
#include "fixtures.h"
#include "process_status.h"
#include "pty_terminal.h"
#include "tty/sequences.h"

namespace {

struct Bad {
  const char* name;
  std::string text;             // typed instead of the answer ("" with end: input ends)
  std::optional<double> value;  // what it reads as
  bool stops;                   // whether it stops every later read
  const char* named;            // what the error line shows of it; nullptr: read whole
  bool end = false;
};

const Bad kBad[] = {
    {"letter", "x", std::nullopt, true, "x"},
    {"decimal_comma", "1,5", 1.0, true, ",5"},
    {"minus_alone", "-", std::nullopt, true, "-"},
    {"plus_alone", "+", std::nullopt, true, "+"},
    {"exponent_without_digits", "1e", 1.0, true, "e"},
    {"overflow", "1e999", kInf, false, nullptr},
    {"minus_zero", "-0", -0.0, false, nullptr},
    {"hexadecimal", "0x10", 0.0, true, "x10"},
    {"plus_inf", "+INF", kInf, false, nullptr},
    {"minus_nan", "-NAN", -kNaN, false, nullptr},
    {"lowercase_inf", "inf", std::nullopt, true, "inf"},
    {"digits_100000", std::string(100000, '7'), kInf, false, nullptr},
    // Shown as text that cannot change the terminal.
    {"not_text", "\xff\xfe\x01\x80", std::nullopt, true, "????"},
    {"escape_sequence", "\x1b[2J", std::nullopt, true, "?[2J"},
    {"long_word", "Fensterbreite", std::nullopt, true, "Fenste…"},
    // A number, but a window that is empty or reversed at prompts 6 and 8.
    {"negative", "-5", -5.0, false, nullptr},
    {"end_of_input", "", std::nullopt, true, nullptr, true},
};

// The question of prompt k, as the error line names it.
std::string question(int k) {
  std::string prompt = kPrompts[std::size_t(k)];
  return prompt.substr(0, prompt.size() - 1);
}

// The line the program ends with, status 2, with `bad` at prompt `k`.
std::string empty_window_line(const Bad& bad, int k) {
  if (bad.end) return "kringelbold: keine Antwort auf »" + question(k) + "«: Eingabe zu Ende.";
  if (bad.named)
    return "kringelbold: »" + std::string(bad.named) + "« bei »" + question(k) +
           "«: keine Zahl; 0.5 statt 0,5.";
  return "kringelbold: Das Fenster ist leer: ";
}

// The good answers, kFixedPoint's, as the reads give them.
double good(int i) {
  return std::stod(kFixedPoint[std::size_t(i)]);
}

enum class End { empty_window, overflow, key };

// Whether the orbit of the eight answers `v` leaves the disc within
// `passes` passes, as the reference orbit program says.
bool leaves_the_disc(const double (&v)[8], long passes) {
  std::string command = REFERENCE_ORBIT;
  char number[64];
  for (double value : v) {
    std::snprintf(number, sizeof number, " %a", value);  // exact, and strtod reads it back
    command += number;
  }
  command += " 3x3 " + std::to_string(passes);
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  EXPECT_NE(out.find(" escaped="), std::string::npos) << command << " wrote " << out;
  return out.find(" escaped=1") != std::string::npos;
}

// How the run ends with `bad` at prompt `k`: the variables as the reads
// leave them (a failed read leaves 0), then the window test and the orbit.
End expected_end(const Bad& bad, int k) {
  double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    if (i < k) v[i] = good(i);
    if (i == k && bad.value) v[i] = *bad.value;
    if (i > k && !bad.stops) v[i] = good(i);
  }
  if (!(v[5] - v[4] > 0) || !(v[7] - v[6] > 0)) return End::empty_window;
  return leaves_the_disc(v, 100000) ? End::overflow : End::key;
}

class BadAnswer : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(BadAnswer, EndsAsTheDialogueSaysAndGivesTheTerminalBack) {
  auto [bad_index, k] = GetParam();
  const Bad& bad = kBad[bad_index];
  std::string input;
  for (int i = 0; i < 8; ++i) {
    if (i == k && bad.end) break;
    input += (i == k ? bad.text : kFixedPoint[std::size_t(i)]) + "\n";
  }
  char path[] = "/tmp/kringelbold-answers-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, input.data(), input.size()), ssize_t(input.size()));
  ::close(fd);

  PtyTerminal t;
  t.start({"/bin/sh", "-c", kBinary + " < " + path}, test_environment());
  End end = expected_end(bad, k);
  if (end == End::key) {
    ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen(); })) << t.screen();
    t.type("q");
  }
  ASSERT_TRUE(t.wait_exit()) << "hangs";
  ::unlink(path);
  switch (end) {
    case End::empty_window:
      EXPECT_EQ(t.exit_status(), 2);
      // On a line of its own, the last on the screen.
      EXPECT_TRUE(t.line(t.cursor().row - 1).starts_with(empty_window_line(bad, k))) << t.screen();
      EXPECT_EQ(t.output().find("\x1b[?1049h"), std::string::npos) << "no graphics";
      EXPECT_EQ(t.line(0), "Kringelbold-Abbildung");
      break;
    case End::overflow:
      EXPECT_EQ(t.exit_status(), 0);
      EXPECT_EQ(t.screen(), "Überlauf!");
      break;
    case End::key:
      EXPECT_EQ(t.exit_status(), 0);
      EXPECT_EQ(t.screen(), "");
      break;
  }
  // All eight prompts were shown, in order, whatever the answers.
  std::size_t at = 0;
  for (const std::string& prompt : kPrompts) {
    at = t.output().find(prompt, at);
    ASSERT_NE(at, std::string::npos) << prompt;
  }
  expect_terminal_given_back(t);
}

INSTANTIATE_TEST_SUITE_P(EveryPrompt, BadAnswer,
                         testing::Combine(testing::Range(0, int(std::size(kBad))),
                                          testing::Range(0, 8)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& test) {
                           return std::string(kBad[std::get<0>(test.param)].name) + "_at_prompt_" +
                                  std::to_string(std::get<1>(test.param) + 1);
                         });

}  // namespace
