// Frames encoded on a thread of their own: the plotting loop hands over a
// copy of the picture and goes on, and only the loop writes to the
// terminal. The encoder owns the driver, so that nothing else can use it
// while a frame is being encoded.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "canvas/canvas_storage.h"
#include "drivers/driver.h"
#include "tty/clock.h"

namespace bgi {

class FrameEncoder {
 public:
  // Encodes with `driver`, for a canvas of the driver's size. The thread
  // takes no signal sent to the process: those belong to the plotting loop.
  // Where no thread can be started, each frame is encoded at once, in
  // encode() on the caller's thread.
  explicit FrameEncoder(std::unique_ptr<Driver> driver);
  // Waits for a frame being encoded and ends the thread.
  ~FrameEncoder();

  // The driver's surface size.
  unsigned columns() const { return driver_->columns(); }
  unsigned rows() const { return driver_->rows(); }
  bool through_tmux() const { return driver_->through_tmux(); }

  // The driver's start, resize and finish (see Driver), each once no frame
  // is being encoded. A frame finished before is dropped, with its failure:
  // what follows draws all, or nothing.
  void start(std::string& out);
  void resize(const TerminalSize& size, ChangeMap& changes, std::string& out);
  void finish(std::string& out);

  // Whether the last frame handed over has been taken.
  bool idle();

  // Hands over the picture of `source` and moves its changes along, then
  // encodes them for at most `work`. Only when idle; false when there was
  // nothing to encode.
  bool encode(Canvas& source, Clock::duration work);

  // When the frame is ready: moves its bytes to `out` and says how long it
  // took to encode. A frame the driver failed to encode throws here what the
  // driver threw, on the caller's thread.
  std::optional<Clock::duration> take(std::string& out);

 private:
  enum class State { idle, working, ready, stopping };
  // Waits until no frame is being encoded and drops a finished one (or its
  // failure).
  void wait_idle();
  void run();
  // Encodes the copy's changes, without the lock, and makes the frame ready.
  void encode_copy();

  std::unique_ptr<Driver> driver_;
  CanvasStorage storage_;
  Canvas copy_;
  std::string bytes_;
  Clock::duration work_{};
  Clock::duration cost_{};
  std::exception_ptr failure_;  // what the driver threw for the ready frame
  bool left_over_ = false;      // changes a frame cut short left in the copy
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::idle;
  std::thread thread_;  // not joinable when none could be started
};

}  // namespace bgi
