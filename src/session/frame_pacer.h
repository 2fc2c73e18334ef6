// When frames go to the terminal. A plain object told what happens, each
// thing with its time point, the way the key decoder is fed bytes: it
// keeps no clock, writes nothing and starts no thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "tty/clock.h"

namespace bgi {

// The most one frame may take to encode, in case a picture is huge and the
// machine slow; what does not fit goes into the next.
inline constexpr auto kFrameWork = std::chrono::milliseconds(250);

// How many times its own cost passes after a frame before the next, on a
// machine with `cores` cores (0: not known).
int frame_budget(unsigned cores);

// What the session sees of the terminal at one look.
struct TerminalLook {
  Clock::time_point now;
  bool output_idle = true;  // everything queued has been written
  bool answered = true;     // the terminal owes no DA1 answer
};

class FramePacer {
 public:
  struct Terms {
    // The terminal answers DA1: every frame is followed by the query, and
    // the next frame waits for the answer.
    bool fenced = false;
    // What any answer takes to come back (a remote terminal).
    Clock::duration round_trip{};
    int budget = 1;             // frame_budget()
    double surface_pixels = 0;  // the picture's size
  };

  explicit FramePacer(const Terms& terms);

  // Graphics mode starts: the first picture is awaited while it grows.
  void start(Clock::time_point now);
  // All is drawn anew (a resize, a continue after a stop): the next frame
  // may be encoded at once.
  void redraw(Clock::time_point now);

  // Whether each frame is to be followed by a fence.
  bool fenced() const { return terms_.fenced; }

  // Whether a finished frame may go out at this look: the terminal has
  // taken the last one and, if fenced, answered for it or stayed silent
  // past all patience. When true, the time the terminal took to answer is
  // left it again to draw before a new frame is encoded.
  bool send_due(const TerminalLook& look);
  // A finished frame that took `cost` to encode was taken at `now`, sent
  // or (when empty) not.
  void frame_taken(Clock::time_point now, Clock::duration cost);
  // A fence was queued after a frame.
  void fence_sent(Clock::time_point now);

  // Whether it is time for a new frame at this look. Pure: if it says yes
  // and the encoder is free, hand_over() decides.
  bool frame_due(const TerminalLook& look) const;
  // With `plotted` pixels drawn so far: whether the picture is to be
  // handed to the encoder now. When true, it is taken to be handed over.
  bool hand_over(Clock::time_point now, std::size_t plotted);

 private:
  bool caught_up(const TerminalLook& look) const;
  bool first_picture_settling(Clock::time_point now, std::size_t plotted);
  Clock::duration next_interval(Clock::time_point now, std::size_t plotted);

  Terms terms_;
  Clock::time_point next_frame_{};
  Clock::time_point started_{};
  bool first_picture_settled_ = false;
  std::size_t plotted_at_last_look_ = 0;
  bool awaiting_answer_ = false;
  std::optional<Clock::time_point> fence_sent_;  // of the last fence, if any
  Clock::duration interval_;
  Clock::time_point last_handover_{};
  std::size_t painted_before_ = 0;  // plotted at the last handover
};

}  // namespace bgi
