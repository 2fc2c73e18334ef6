// A program running in a pseudo-terminal, its screen kept by a real
// terminal emulator (libvterm), for tests that look at what a user sees.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class PtyTerminal {
 public:
  // A terminal of rows x columns cells; width_px and height_px are what the
  // kernel reports as its size in pixels.
  PtyTerminal(int rows = 24, int columns = 80, int width_px = 0, int height_px = 0);
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Starts argv in the terminal with exactly this environment. `set_modes`,
  // if given, changes the new terminal's modes (through the fd it is
  // passed) before the program runs; the modes then are modes_at_start().
  void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::function<void(int fd)>& set_modes = {});

  // Bytes as if typed.
  void type(const std::string& bytes);
  // Whether the emulator answers queries itself (as libvterm: DA1 without
  // graphics). Off for a test that scripts the answers.
  void answer_queries(bool on) { answer_queries_ = on; }
  // Closes the terminal's side, as when its window is closed.
  void hang_up();
  // Changes the window size, as when the user drags the window.
  void resize(int rows, int columns);
  // Changes only the size the kernel reports, as `stty rows R cols C`
  // does; the window stays as it is.
  void set_kernel_size(int rows, int columns);
  // Waits until the program is stopped (by SIGTSTP); false on time-out.
  bool wait_stopped(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Bytes typed but not read by anybody.
  int pending_input() const;
  // The pseudo-terminal's master side, for tcgetpgrp and the like.
  int pty() const { return master_; }

  // Feeds the program's output to the emulator until `done` holds or the
  // time is up. False on time-out.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the program to end; false on time-out.
  bool wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Fills what the pseudo-terminal holds for the terminal to read (with NUL
  // bytes, which every terminal ignores), as a terminal that stops reading
  // leaves it: until the next read the program's writes take nothing.
  void fill_output();
  // Waits for the program to end without reading its output; false on
  // time-out.
  bool wait_exit_unread(std::chrono::milliseconds timeout);
  // Feeds output for a while, whatever happens.
  void settle(std::chrono::milliseconds time);
  // Waits, without reading, until the pseudo-terminal holds all it can of
  // the program's output, so that its writes take nothing until the next
  // read. False on time-out (the program had less to write).
  bool wait_output_full(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Feeds the program's output a little at a time until `part` has come
  // after offset `from` of output(), then stops reading at once, as a link
  // that stalls just as a picture begins. False on time-out.
  bool read_until_seen(const std::string& part, std::size_t from,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  bool exited() const { return exited_; }
  // Whether the program still runs; collects its status if it ended.
  bool running() {
    reap(false);
    return !exited_;
  }
  int exit_status() const;  // -1 unless it exited normally
  int exit_signal() const;  // 0 unless a signal ended it
  pid_t pid() const { return pid_; }

  // The text of a screen row, trailing blanks dropped.
  std::string line(int row) const;
  // The lines scrolled off the top of the main screen, oldest first,
  // trailing blanks dropped: what the terminal keeps to scroll back to.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // All rows joined with "\n", trailing empty rows dropped.
  std::string screen() const;
  // The character in one cell (0 for an empty cell).
  char32_t cell(int row, int column) const;
  // The colour of one cell, as an ANSI palette index (-1 for the default).
  int foreground(int row, int column) const;
  int background(int row, int column) const;
  bool alternate_screen() const { return alternate_; }
  bool cursor_visible() const { return cursor_visible_; }
  VTermPos cursor() const;
  // Everything the program wrote, unfiltered.
  const std::string& output() const { return output_; }
  // The pseudo-terminal's modes as they are now.
  termios modes() const;
  // Its modes before the program ran, read before it was started.
  const termios& modes_at_start() const { return modes_at_start_; }

  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  static int on_termprop(VTermProp prop, VTermValue* value, void* self);
  static int on_pushline(int columns, const VTermScreenCell* cells, void* self);
  static void on_output(const char* bytes, std::size_t length, void* self);
  bool pump(int timeout_ms);
  bool output_full() const;
  void reap(bool wait);

  int rows_, columns_, width_px_, height_px_;
  bool answer_queries_ = true;
  int master_ = -1;
  int slave_ = -1;  // kept open to look at the input queue
  pid_t pid_ = -1;
  bool exited_ = false;
  int wait_status_ = 0;
  VTerm* vterm_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool alternate_ = false;
  bool cursor_visible_ = true;
  std::string output_;
  std::vector<std::string> scrollback_;
  termios modes_at_start_{};
};

// Answers that make a plot: a, b, start point and window, one per line.
std::string answers(const std::vector<std::string>& values);

// An environment for the program: a UTF-8 locale and an xterm-like TERM,
// and the test's own TSAN_OPTIONS if it has them.
std::vector<std::string> test_environment(const std::vector<std::string>& extra = {});
