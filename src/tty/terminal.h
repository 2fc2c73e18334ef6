// The controlling terminal: its modes, its size, reading and writing it
// without waiting.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

namespace bgi {

// Why the terminal stays raw after the program, for the user.
inline constexpr const char* kModesNotRestored =
    "Terminal nimmt seine alten Einstellungen nicht wieder an";

// How long a wait that has something else to watch (a deadline, the
// output, the keyboard) waits for the terminal at a time.
inline constexpr int kPollSliceMs = 10;

struct TerminalSize {
  int columns = 0, rows = 0;        // character cells
  int width_px = 0, height_px = 0;  // the text area in device pixels, 0 when unknown
};

class Terminal {
 public:
  // The process's controlling terminal, opened once (its own file
  // description, so making it non-blocking leaves the shell's alone);
  // nullptr when there is none.
  static Terminal* controlling();
  // A terminal on an open, non-blocking file descriptor, which it does not
  // close (the controlling terminal's, or a socket standing in for one).
  explicit Terminal(int fd) : fd_(fd) {}

  int fd() const { return fd_; }

  // Whether it is still the controlling terminal of the process's session;
  // not once the session has lost it (its leader, the shell, died).
  bool controls_session() const;

  // The size the kernel knows; false when it reports none.
  bool size(TerminalSize& size) const;

  // Remembers the current modes, then switches to raw input: no echo, no
  // line editing, no signal keys, bytes as they come. False on failure,
  // with the modes unchanged.
  bool enter_raw();
  // Back to the modes remembered by enter_raw. False when the terminal
  // refuses them: it stays raw.
  bool restore_mode();
  // Raw mode again after something else changed the modes (a suspend).
  // False when the terminal refuses it.
  bool reenter_raw();
  const termios& saved_mode() const { return saved_; }

  // Appends what has arrived, without waiting. False when the terminal has
  // gone away.
  bool read_available(std::string& into);
  // Waits until input arrives or the time is up; true when there is input.
  bool wait_readable(int timeout_ms) const;
  // Waits until a write can make progress or the time is up.
  bool wait_writable(int timeout_ms) const;
  // Writes what the terminal takes now. Returns the count written, 0 when
  // it takes nothing at the moment, -1 when it has gone away.
  [[nodiscard]] long write_some(const char* bytes, std::size_t count);

 private:
  int fd_;
  termios saved_{};
  bool raw_ = false;
};

}  // namespace bgi
