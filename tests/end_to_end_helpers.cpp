#include "end_to_end_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bgi/detect.h"

const std::string kBinary =
    std::getenv("KRINGELBOLD_BINARY") ? std::getenv("KRINGELBOLD_BINARY") : KRINGELBOLD_BINARY;

const std::vector<std::string> kPrompts = {
    "Erster Parameter (a):", "Zweiter Parameter (b):", "Startwert x:",   "Startwert y:",
    "x-Untergrenze:",        "x-Obergrenze:",          "y-Untergrenze:", "y-Obergrenze:"};

const std::vector<std::string> kFixedPoint = {"1", "1", "1", "1", "0", "2", "0", "2"};
const std::vector<std::string> kLongOrbit = {"1", "1", "-0.1", "0", "-3", "8", "-3", "8"};

const std::string kKittyQuery = "\x1b_Gi=" + std::to_string(bgi::kKittyQueryId) + ",";
const std::string kKittyOk = "\x1b_Gi=" + std::to_string(bgi::kKittyQueryId) + ";OK\x1b\\";

const std::string kThenShowRest =
    "; s=$?; stty -icanon min 0 time 3; printf 'status=%d rest<' $s; "
    "dd bs=64 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'; printf '>'";

void answer(PtyTerminal& t, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(t.wait_until([&] { return t.line(t.cursor().row) == kPrompts[i]; }))
        << "no prompt " << kPrompts[i] << " on\n"
        << t.screen();
    t.type(values[i] + "\n");
  }
}

bool blank_cell(char32_t c) {
  return c == 0 || c == U' ';
}

int count_dots(const PtyTerminal& t) {
  int n = 0;
  for (int row = 0; row < t.rows(); ++row)
    for (int column = 0; column < t.columns(); ++column) n += !blank_cell(t.cell(row, column));
  return n;
}

bool shows_fixed_point(const PtyTerminal& t) {
  return t.alternate_screen() && t.cell(12, 39) == kFixedPointDot;
}

void expect_terminal_given_back(const PtyTerminal& t) {
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  termios now = t.modes(), before = t.modes_at_start();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_TRUE(now.c_lflag & ICANON);
  EXPECT_TRUE(now.c_lflag & ECHO);
  // The screen was blanked with the default colours, not the plot's black.
  EXPECT_EQ(t.background(t.rows() - 1, t.columns() - 1), -1);
  EXPECT_EQ(t.pending_input(), 0) << "input left for the shell";
}
