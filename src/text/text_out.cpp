#include "text/text_out.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "text/charset.h"

namespace bgi {

namespace {

// One terminal is assumed: standard output and error on the same one.
CursorPlace cursor = CursorPlace::unknown;

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int write_text(int fd, std::string_view utf8) {
  if (!utf8.empty() && ::isatty(fd))
    cursor = utf8.back() == '\n' ? CursorPlace::line_start : CursorPlace::past_line_start;
  std::string shown = to_charset(utf8, terminal_charset());
  return write_all(fd, shown) ? static_cast<int>(shown.size()) : -1;
}

std::string line_start(int columns) {
  if (columns <= 0) return "\r\n";
  return std::string(static_cast<std::size_t>(columns), ' ') + '\r';
}

void note_screen_blanked() {
  cursor = CursorPlace::line_start;
}

void note_input_echoed() {
  cursor = CursorPlace::unknown;
}

void start_line(int fd) {
  if (!::isatty(fd) || cursor == CursorPlace::line_start) return;
  winsize size{};
  int columns = ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  // Nothing more can be done for a terminal that takes nothing.
  // A line end as the program's text writes them.
  (void)write_all(fd, cursor == CursorPlace::unknown ? line_start(columns) : "\n");
  cursor = CursorPlace::line_start;
}

void write_error_line(std::string_view why) {
  start_line(STDERR_FILENO);
  write_text(STDERR_FILENO, "kringelbold: " + std::string(why) + "\n");
}

void exit_with_reasons(std::initializer_list<std::string_view> reasons) {
  for (std::string_view why : reasons) write_error_line(why);
  // Standard output may be another terminal, whose cursor the exit
  // handlers would otherwise bring to a line's start.
  start_line(STDOUT_FILENO);
  std::_Exit(1);
}

}  // namespace bgi
