#include "session/frame_pacer.h"

#include <algorithm>

namespace bgi {

namespace {

// Frames follow each other at least this far apart while the picture
// grows, and up to kQuietInterval apart once new pixels are rare, so a
// terminal that redraws its window for each frame stays idle; a new pixel
// still shows within a second, the terminal's own time included.
constexpr auto kFrameInterval = std::chrono::milliseconds(33);
constexpr auto kQuietInterval = std::chrono::milliseconds(800);
constexpr auto kFirstPictureWait = std::chrono::milliseconds(250);
// Rare: fewer new pixels a second than this fraction of the surface.
constexpr double kBusyFraction = 0.001;
// A frame that cost c is followed by at least budget * c before the next:
// on a single core the encoder shares it with the plotting loop; on more,
// its core may still share caches (or be the loop's own core's twin), and
// the loop writes every frame's bytes.
constexpr int kFrameBudget = 24;
constexpr int kFrameBudgetBesideTheLoop = 4;
// A terminal proves it has drawn a frame by answering the fence sent
// after it; the next frame waits for that, or this long.
constexpr auto kFencePatience = std::chrono::milliseconds(1000);

}  // namespace

int frame_budget(unsigned cores) {
  return cores > 1 ? kFrameBudgetBesideTheLoop : kFrameBudget;
}

FramePacer::FramePacer(const Terms& terms) : terms_(terms), interval_(kFrameInterval) {}

void FramePacer::start(Clock::time_point now) {
  next_frame_ = now;
  last_handover_ = now;
  first_picture_settled_ = false;
  plotted_at_last_look_ = 0;
  started_ = now;
}

void FramePacer::redraw(Clock::time_point now) {
  next_frame_ = now;
}

// A terminal that took a while to read a frame gets as long again to draw
// it: one that reads on while frames keep coming shows none. What any
// answer takes to come back is no reading time; one that did not answer in
// time gives no measure at all.
bool FramePacer::send_due(const TerminalLook& look) {
  if (!look.output_idle || !caught_up(look)) return false;
  if (awaiting_answer_) {
    awaiting_answer_ = false;
    Clock::duration reading = look.now - *fence_sent_ - terms_.round_trip;
    if (look.answered && reading > Clock::duration::zero())
      next_frame_ = std::max(next_frame_, look.now + reading);
  }
  return true;
}

void FramePacer::frame_taken(Clock::time_point now, Clock::duration cost) {
  next_frame_ = std::max(next_frame_, now + cost * terms_.budget);
}

void FramePacer::fence_sent(Clock::time_point now) {
  awaiting_answer_ = true;
  fence_sent_ = now;
}

// A terminal that does not answer is not waited for: the next frame is
// encoded while the last one is still being written.
bool FramePacer::frame_due(const TerminalLook& look) const {
  return look.now >= next_frame_ && (!terms_.fenced || (look.output_idle && caught_up(look)));
}

bool FramePacer::hand_over(Clock::time_point now, std::size_t plotted) {
  if (first_picture_settling(now, plotted)) {
    next_frame_ = now + kFrameInterval;
    return false;
  }
  next_frame_ = std::max(next_frame_, now + next_interval(now, plotted));
  return true;
}

bool FramePacer::caught_up(const TerminalLook& look) const {
  return !terms_.fenced || look.answered || !fence_sent_ ||
         look.now - *fence_sent_ > kFencePatience;
}

// The first picture waits while it still grows fast (by more than 1 % in
// one interval), for up to kFirstPictureWait: a slow terminal takes long to
// read the first frame, and what that lacks waits for the next.
bool FramePacer::first_picture_settling(Clock::time_point now, std::size_t plotted) {
  if (first_picture_settled_ || now - started_ >= kFirstPictureWait) return false;
  bool settling = plotted == 0 || plotted - plotted_at_last_look_ > plotted / 100;
  plotted_at_last_look_ = plotted;
  first_picture_settled_ = !settling;
  return settling;
}

// Short while the picture grows, longer and longer once it barely does.
Clock::duration FramePacer::next_interval(Clock::time_point now, std::size_t plotted) {
  double seconds = std::chrono::duration<double>(now - last_handover_).count();
  double fresh = double(plotted - painted_before_);
  // Before the first pixel there is nothing to judge by: the picture is
  // about to start.
  bool busy = seconds <= 0 || painted_before_ == 0 ||
              fresh >= kBusyFraction * terms_.surface_pixels * seconds;
  interval_ = busy ? Clock::duration(kFrameInterval)
                   : std::min<Clock::duration>(interval_ * 2, kQuietInterval);
  last_handover_ = now;
  painted_before_ = plotted;
  return interval_;
}

}  // namespace bgi
