/*
 * Drives the program under test in two ways and judges what it left behind. One way forks it onto
 * three pipes and collects its streams and exit status; the other works on a PtyTerminal, where
 * answers are typed as the prompts appear and checks then read screen cells, raw output bytes or
 * termios modes. Redraws and the final restore are recognised by searching the recorded output for
 * escape sequences, so an offset has to be taken before the action whose effect is awaited.
 */
#include "end_to_end_helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "detection/detect.h"

const std::string kBinary =
    std::getenv("KRINGELBOLD_BINARY") ? std::getenv("KRINGELBOLD_BINARY") : KRINGELBOLD_BINARY;

// answer() pairs these with its values by index, so the order is that of the dialogue and a list
// of values may not be longer than this one.
const std::vector<std::string> kPrompts = {
    "Erster Parameter (a):", "Zweiter Parameter (b):", "Startwert x:",   "Startwert y:",
    "x-Untergrenze:",        "x-Obergrenze:",          "y-Untergrenze:", "y-Obergrenze:"};

const std::vector<std::string> kFixedPoint = {"1", "1", "1", "1", "0", "2", "0", "2"};
const std::vector<std::string> kLongOrbit = {"1", "1", "-0.1", "0", "-3", "8", "-3", "8"};

const std::string kKittyQuery = "\x1b_Gi=" + std::to_string(bgi::kKittyQueryId) + ",";

const std::string kDialogueText =
    "Kringelbold-Abbildung\n\nx -> |x| - b*y + a\ny -> x\n\n"
    "Erster Parameter (a): Zweiter Parameter (b): \nStartwert x: Startwert y: "
    "\nx-Untergrenze: x-Obergrenze: y-Untergrenze: y-Obergrenze: ";

PipedRun run_without_terminal(const std::string& input) {
  int in[2], out[2], err[2];
  // The default PipedRun carries status -1, so a failed pipe looks like a run that never exited.
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child must drop its own copy of in[1] too, or its standard input would never reach the
    // end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // This replaces the whole environment, so the caller's locale and terminal settings don't
    // reach the program.
    const char* env[] = {"TERM=xterm", "LC_ALL=C.UTF-8", nullptr};
    ::execle(kBinary.c_str(), kBinary.c_str(), nullptr, env);
    ::_exit(127);
  }
  // While the parent still held out[1] or err[1], the reads below would never return 0 and the
  // loops would not end.
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  // A program that ends without reading all of it shows in its results.
  ssize_t ignored = ::write(in[1], input.data(), input.size());
  (void)ignored;
  ::close(in[1]);
  PipedRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) run.err.append(buffer, n);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal leaves -1; a failed exec shows as 127.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::optional<std::string> after_the_restore(const std::string& output) {
  const std::string left = "\x1b[?1049l", blanked = "\x1b[H\x1b[2J";
  std::size_t at = output.rfind(left), end = output.rfind(blanked);
  // Both searches take the last occurrence, so a blanking that precedes the last leave means that
  // no restore followed it.
  if (at == std::string::npos || end == std::string::npos || end < at) return std::nullopt;
  // Between the two, only the line start and the line feeds that scroll
  // the text screen into the scrollback.
  std::string between = output.substr(at + left.size(), end - at - left.size());
  // Line erasures are cut out first: "\r", an erasure and "\n\n" become "\r\n\n", which passes the
  // check below, while any letter fails it.
  for (std::size_t k; (k = between.find("\x1b[K")) != std::string::npos;) between.erase(k, 3);
  if (between.find_first_not_of(" \r\n") != std::string::npos) return std::nullopt;
  return output.substr(end + blanked.size());
}

// The status is saved before stty overwrites $?. Without canonical mode, dd also gets input that
// has no line end, and "min 0 time 3" lets it give up after 0.3 s when there is none. A leftover
// "q" shows as rest<71>.
const std::string kThenShowRest =
    "; s=$?; stty -icanon min 0 time 3; printf 'status=%d rest<' $s; "
    "dd bs=64 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'; printf '>'";

std::string piped_answers(const std::vector<std::string>& values, const std::string& command) {
  std::string lines;
  // The backslash and n stay two characters here, for the shell's printf to turn into a line feed:
  // {"1", "2"} gives printf '1\n2\n'. The values are part of its format, so they must be free of
  // %, backslashes and single quotes.
  for (const std::string& v : values) lines += v + "\\n";
  return "printf '" + lines + "' | " + command;
}

void answer(PtyTerminal& t, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Typing waits for the prompt, so the echo lands behind it. A failed ASSERT returns from this
    // function only; the calling test runs on.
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

namespace {

std::string control_character_name(int i) {
  static const std::pair<int, const char*> names[] = {
      {VINTR, "VINTR"}, {VQUIT, "VQUIT"},     {VERASE, "VERASE"}, {VKILL, "VKILL"},
      {VEOF, "VEOF"},   {VTIME, "VTIME"},     {VMIN, "VMIN"},     {VSTART, "VSTART"},
      {VSTOP, "VSTOP"}, {VSUSP, "VSUSP"},     {VEOL, "VEOL"},     {VREPRINT, "VREPRINT"},
      {VEOL2, "VEOL2"}, {VWERASE, "VWERASE"}, {VLNEXT, "VLNEXT"}, {VDISCARD, "VDISCARD"}};
  for (const auto& [index, name] : names)
    if (index == i) return name;
  return std::to_string(i);
}

}  // namespace

bool redrawn_since(const PtyTerminal& t, std::size_t from) {
  std::size_t blanked = t.output().find("\x1b[2J", from);
  // Searching from the blanking on keeps the fence of an earlier frame from counting.
  return blanked != std::string::npos && t.output().find("\x1b[c", blanked) != std::string::npos;
}

bool redrawn_after_a_resize(PtyTerminal& t) {
  std::size_t from = t.output().size();
  // Switching between 24 and 25 rows makes each call a real change of size, without which no
  // SIGWINCH would come.
  t.resize(t.rows() == 24 ? 25 : 24, t.columns());
  return t.wait_until([&] {
    // The dot alone would prove nothing, as the frame from before the resize may still show it.
    return t.output().find("\x1b[2J", from) != std::string::npos && shows_fixed_point(t);
  });
}

std::string mode_differences(const termios& from, const termios& to) {
  std::ostringstream out;
  auto field = [&](const char* name, unsigned long a, unsigned long b) {
    // Flags print in octal with a leading 0, so 8 against 0 reads "010 -> 00"; std::dec is put
    // back because the c_cc values share the stream.
    if (a != b) out << name << " 0" << std::oct << a << " -> 0" << b << std::dec << "\n";
  };
  field("c_iflag", from.c_iflag, to.c_iflag);
  field("c_oflag", from.c_oflag, to.c_oflag);
  field("c_cflag", from.c_cflag, to.c_cflag);
  field("c_lflag", from.c_lflag, to.c_lflag);
  field("c_line", from.c_line, to.c_line);
  for (int i = 0; i < NCCS; ++i)
    if (from.c_cc[i] != to.c_cc[i])
      out << "c_cc[" << control_character_name(i) << "] " << int(from.c_cc[i]) << " -> "
          << int(to.c_cc[i]) << "\n";
  field("input speed", cfgetispeed(&from), cfgetispeed(&to));
  field("output speed", cfgetospeed(&from), cfgetospeed(&to));
  return out.str();
}

void set_unusual_modes(int fd) {
  termios modes{};
  ASSERT_EQ(::tcgetattr(fd, &modes), 0);
  modes.c_cc[VMIN] = 5;
  modes.c_cc[VTIME] = 3;
  modes.c_cc[VINTR] = '\a';
  modes.c_iflag |= IUTF8;
  cfsetispeed(&modes, B9600);
  cfsetospeed(&modes, B9600);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &modes), 0);
  // CSIZE is a mask over several bits: or-ing CS7 into CS8 would leave CS8, so the field is
  // cleared first. This goes in a second call so that a refusal can't take the settings above with
  // it.
  modes.c_cflag = (modes.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB;
  ::tcsetattr(fd, TCSANOW, &modes);  // where the pty takes it
}

void expect_terminal_given_back(const PtyTerminal& t) {
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  termios now = t.modes();
  EXPECT_EQ(mode_differences(t.modes_at_start(), now), "") << "the modes at the end";
  // Checked on their own, since the comparison would also pass if the terminal had started without
  // them.
  EXPECT_TRUE(now.c_lflag & ICANON);
  EXPECT_TRUE(now.c_lflag & ECHO);
  // The screen was blanked with the default colours, not the plot's black.
  EXPECT_EQ(t.background(t.rows() - 1, t.columns() - 1), -1);
  EXPECT_EQ(t.pending_input(), 0) << "input left for the shell";
}
