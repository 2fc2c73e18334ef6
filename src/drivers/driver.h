// A way of showing the canvas on a terminal. Drivers only turn pixels into
// bytes, and they read the pixels without changing them; what they take
// from the changes, they clear. The session decides when bytes are sent.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "canvas/change_map.h"
#include "canvas/pixels.h"
#include "tty/clock.h"
#include "tty/terminal.h"

namespace bgi {

// A frame a driver could not encode, with a German reason. Drivers throw it,
// or std::bad_alloc when memory runs out; the session then gives the
// terminal back and says why, rather than show a wrong picture.
class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Driver {
 public:
  virtual ~Driver() = default;

  // The size of the graphics screen, in pixels.
  virtual unsigned columns() const = 0;
  virtual unsigned rows() const = 0;

  // Appends the bytes that show a blank picture on a screen blanked in
  // colour 0.
  virtual void start(std::string& out) = 0;

  // Appends the bytes that bring the terminal's picture up to date with
  // `pixels` where `changes` says they changed, and clears those changes.
  // Appends nothing when nothing changed. Stops once past `deadline`: the
  // changes not yet sent stay for the next update, which goes on from there.
  virtual void update(const Pixels& pixels, ChangeMap& changes, std::string& out,
                      Clock::time_point deadline) = 0;
  // All changes at once.
  void update(const Pixels& pixels, ChangeMap& changes, std::string& out) {
    update(pixels, changes, out, Clock::time_point::max());
  }
  // The terminal now has `size`: appends the bytes that blank it and marks
  // every pixel changed, so the next update draws all of it that fits.
  virtual void resize(const TerminalSize& size, ChangeMap& changes, std::string& out) = 0;
  // Appends the bytes that take the picture off the terminal.
  virtual void finish(std::string& out) = 0;
  // Whether the picture goes through tmux to the terminal around it, which
  // loses it whenever tmux redraws the pane.
  virtual bool through_tmux() const { return false; }
};

}  // namespace bgi
