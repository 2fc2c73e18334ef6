#include "session/session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "canvas/canvas.h"
#include "canvas/canvas_storage.h"
#include "codes/graphics_codes.h"
#include "detection/detect.h"
#include "session/frame_encoder.h"
#include "session/frame_pacer.h"
#include "session/startup.h"
#include "text/text_out.h"
#include "tmux/pane_monitor.h"
#include "tty/answer_ledger.h"
#include "tty/clock.h"
#include "tty/keyboard.h"
#include "tty/output_queue.h"
#include "tty/sequences.h"
#include "tty/signals.h"
#include "tty/terminal.h"

namespace bgi {

// Shown its storage by Session::enter and emptied by Session::leave, here
// only; putpixel plots on it, and the session reads it for frames.
Canvas canvas;

namespace {

// A terminal proves it has drawn a frame by answering the DA1 query sent
// after it.
constexpr std::string_view kFrameFence = kDeviceAttributesQuery;
// The loop looks at the clock every few thousand passes (tens of
// microseconds); the terminal's input is read and pending output written
// only every kInputInterval, which keeps system calls rare and still
// notices a key well within a millisecond.
constexpr auto kInputInterval = std::chrono::microseconds(250);
constexpr int kRestoreTimeoutMs = 1000;
// How long the start waits for a terminal that reads nothing (a stalled
// link) to take the switch to the graphics screen.
constexpr int kScreenSwitchWaitMs = 5000;

// Why graphics mode cannot start or go on, for the user.
constexpr const char* kNoMemory = "nicht genug Speicher für den Bildschirm";
constexpr const char* kNoRawMode = "Terminal nimmt den Rohmodus nicht an";

// Takes the terminal for graphics mode, at the start and after a stop:
// the keyboard raw, and a signal's restore armed. The caller then switches
// to the alternate screen. False, with the terminal untouched, when raw
// mode is refused.
bool take_over(Terminal& terminal) {
  if (!terminal.enter_raw()) return false;
  arm_restore(terminal.fd(), terminal.saved_mode());
  return true;
}

// Gives the terminal back, at the end and for a stop: the modes back, then
// `after_modes` (off the alternate screen), through `out`, which sends
// after whatever it still holds; the restore disarmed. `while_raw` runs
// once the terminal has read everything and before the modes are back.
// Ending is no emergency: a terminal that has stopped reading is the
// user's and will read again, and it must not be left inside a sequence or
// on the graphics screen, so this waits for it as long as it is there.
// False when the terminal refused its modes back.
template <typename WhileRaw>
bool give_back(Terminal& terminal, OutputQueue& out, std::string_view after_modes,
               WhileRaw while_raw) {
  // A terminal that has gone away takes nothing more, and its modes are
  // given back all the same: the flushes' results change nothing here.
  out.push(kBeforeModes);
  (void)out.flush();
  while_raw();
  bool restored = terminal.restore_mode();
  out.push(after_modes);
  (void)out.flush();
  disarm_restore();
  return restored;
}

// Off the alternate screen, the text screen blanked with what it showed
// (the dialogue) kept in the terminal's scrollback, for the size it has now.
std::string text_screen_kept(const Terminal& terminal) {
  TerminalSize size;
  (void)terminal.size(size);  // 0 x 0 where not known: only erased then
  return std::string(kLeaveAlternateScreen) + clear_into_scrollback(size.rows, size.columns);
}

// The terminal has gone away: nobody is left to see a message, and its
// modes are gone with it. Ends as the terminal's hangup would.
[[noreturn]] void end_as_gone(Terminal& terminal) {
  terminal.restore_mode();
  disarm_restore();
  raise_default(SIGHUP);
  std::_Exit(1);
}

PlotStatistics statistics;

long long nanoseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

class Session {
 public:
  // `caps`: what the detection got, and which of its DA1 answers are
  // still due. Frames wait for a terminal that answered every one; one
  // that answered at least one will send the others too.
  // `pane`: the tmux pane the program runs in, if known; through tmux its
  // state is watched, so that a picture tmux wrote over is drawn anew.
  Session(Terminal& terminal, std::unique_ptr<Driver> driver, const Capabilities& caps,
          const std::optional<TmuxPane>& pane)
      : terminal_(terminal),
        encoder_(std::move(driver)),
        ledger_(keyboard(), unsigned(std::max(caps.unanswered, 0)), caps.answered_rounds > 0),
        storage_(encoder_.columns(), encoder_.rows()),
        output_(terminal),
        pacer_({caps.answered_rounds > 0 && caps.unanswered == 0, caps.round_trip,
                frame_budget(std::thread::hardware_concurrency()),
                double(encoder_.columns()) * encoder_.rows()}) {
    if (encoder_.through_tmux() && pane) pane_.emplace(pane->id, pane->state, Clock::now());
  }

  // The terminal is raw and on the alternate screen already.
  void enter() {
    canvas = storage_.view();
    frame_.clear();
    encoder_.start(frame_);
    output_.push(frame_);
    // Not checked: a terminal that is gone or slow shows up at the first poll.
    (void)output_.drain(kRestoreTimeoutMs);
    started_ = Clock::now();
    pacer_.start(started_);
    statistics = PlotStatistics{};
  }

  void service() {
    ++statistics.polls;
    canvas.settle();
    if (take_suspend()) stop_like_a_job();
    if (take_continue()) retake_after_continue();
    if (take_resize()) redraw_for_resize();
    Clock::time_point now = Clock::now();
    if (now < next_input_) return;
    next_input_ = now + kInputInterval;
    if (!keyboard().take_input(terminal_)) lost();
    present_if_due(Clock::now());  // the read's time is not the frames'
  }

  // False when the terminal refused its modes back.
  bool leave() {
    statistics.plotting_ns = nanoseconds(Clock::now() - started_);
    if (pane_) pane_->stop();
    drop_output();
    frame_.clear();
    encoder_.finish(frame_);
    output_.push(frame_);
    bool restored = hand_back(text_screen_kept(terminal_));
    canvas = Canvas{};
    return restored;
  }

 private:
  // Frames are encoded on the encoder's thread, each once the terminal
  // has taken the last one and had time to draw it, so that a frame holds
  // all the picture up to when it goes; a finished frame goes out at once.
  void present_if_due(Clock::time_point begin) {
    note_written();
    // Through tmux nothing is asked of the terminal around it while
    // plotting: its answer could be given to another pane, a prompt or a
    // popup. The tmux server says when tmux has drawn over the picture.
    if (pane_ && pane_->redraw_due(begin)) redraw();
    if (pacer_.send_due(look(begin))) send_finished_frame(begin);
    if (pacer_.frame_due(look(begin)) && encoder_.idle() &&
        pacer_.hand_over(begin, canvas.plotted()))
      encoder_.encode(canvas, kFrameWork);
    if (!output_.pump()) lost();
    note_written();
    if (pane_ && resize_drawn_end_ > 0 && output_.written() >= resize_drawn_end_) {
      pane_->drawn(Clock::now());
      resize_drawn_end_ = 0;
    }
    statistics.presenting_ns += nanoseconds(Clock::now() - begin);
  }

  TerminalLook look(Clock::time_point now) const {
    return {now, output_.idle(), ledger_.answered()};
  }

  void send_finished_frame(Clock::time_point begin) {
    std::optional<Clock::duration> cost;
    or_fail([&] { cost = encoder_.take(frame_); });
    if (!cost) return;
    statistics.encoding_ns += nanoseconds(*cost);
    pacer_.frame_taken(begin, *cost);
    if (frame_.empty()) return;
    ++statistics.frames;
    statistics.bytes += frame_.size();
    output_.push_taken(std::move(frame_));
    frame_ = std::string();
    if (!pacer_.fenced()) return;
    output_.push(kFrameFence);
    ledger_.fence_queued(output_.queued_end());  // owed as soon as it may go out
    pacer_.fence_sent(begin);
  }

  // Tells the ledger how far the output has gone.
  void note_written() { ledger_.output_written(output_.written()); }

  // Drops what the terminal has not taken yet.
  void drop_output() {
    ledger_.output_dropped(output_.written());
    output_.cancel();
  }

  // Gives the terminal back whole. The terminal answers what it was asked
  // only once it has read that far: the answers still due, which would
  // reach the shell, are awaited after all output has gone and while the
  // terminal is still raw. False when the terminal refused its modes back.
  bool hand_back(std::string_view after_modes) {
    return give_back(terminal_, output_, after_modes, [&] { read_owed_answers(); });
  }

  // Reads the answers still owed, until the ledger's deadline for the end.
  void read_owed_answers() {
    Clock::time_point deadline = ledger_.end_wait_deadline(Clock::now());
    while (!ledger_.answered()) {
      int left = milliseconds_until(deadline);
      if (left <= 0) return;
      if (!output_.pump()) return;  // gone: no answer will come
      terminal_.wait_readable(std::min(left, kPollSliceMs));
      if (!keyboard().take_input(terminal_)) return;
      ledger_.input_taken();
    }
  }

  // Stops like a job stopped by the shell, with the terminal given back;
  // goes on where it was when continued.
  void stop_like_a_job() {
    drop_output();
    // The shell's text screen comes back as it was. While stopped the
    // terminal is the shell's: with the restore disarmed, a signal then
    // (kill %1) ends the program without touching it.
    if (!hand_back(kLeaveAlternateScreen)) exit_with_reasons({kModesNotRestored});
    raise_default(SIGTSTP);
    take_continue();  // the continue that ended this stop
    retake_after_stop();
  }

  // Continued after a stop we did not see coming: whoever stopped us may
  // have changed the terminal's modes, and left it on either screen.
  void retake_after_continue() {
    if (!terminal_.controls_session()) lost();
    if (!terminal_.reenter_raw()) raw_mode_refused();
    redraw(kRetakeScreen);
  }

  // The kernel continues a stopped plot whose shell has died: the terminal
  // then belongs to no session of ours, as if it had gone away.
  void retake_after_stop() {
    if (!terminal_.controls_session()) lost();
    if (!take_over(terminal_)) raw_mode_refused();
    redraw(kTakeScreen);  // the shell had the text screen
  }

  // Draws everything anew, after switching to the alternate screen with
  // `to_screen` if given. What the terminal has not taken of earlier
  // pictures is dropped first (a cut sequence closed): a terminal that does
  // not read holds one picture however often this happens. A switch it has
  // not taken yet goes again.
  void redraw(std::string_view to_screen = {}) {
    take_resize();  // a resize until now is drawn by this too
    if (to_screen.empty() && output_.written() < screen_end_) to_screen = kRetakeScreen;
    drop_output();
    if (!to_screen.empty()) {
      output_.push(to_screen);
      screen_end_ = output_.queued_end();
    }
    frame_.clear();
    TerminalSize size =
        size_of(terminal_, ledger_.has_answered() ? window_size_said() : Capabilities{});
    or_fail([&] { encoder_.resize(size, canvas.changes(), frame_); });
    output_.push(frame_);
    pacer_.redraw(Clock::now());
  }

  // A resize, as of a tmux client attaching under tmux's window-size
  // latest: once this has all gone out, the clients that show the pane
  // have the picture, the new one among them.
  void redraw_for_resize() {
    redraw();
    if (pane_) pane_->drawing();
    resize_drawn_end_ = output_.queued_end();
  }

  // What the terminal says of its window's size, where the kernel does not
  // know it.
  Capabilities window_size_said() {
    std::optional<Capabilities> said = ask_window_size(terminal_, output_, keyboard(), ledger_);
    if (!said) lost();
    return *said;
  }

  // Runs a step that needs memory or encodes a frame; if it fails, the
  // plot ends with the reason.
  template <typename Step>
  void or_fail(Step step) {
    try {
      step();
    } catch (const std::bad_alloc&) {
      fail(kNoMemory);
    } catch (const EncodingError& e) {
      fail(e.what());
    }
  }

  // The terminal back, then the reason, as when graphics cannot start.
  [[noreturn]] void fail(std::string_view why) {
    if (!leave()) exit_with_reasons({why, kModesNotRestored});
    exit_with_reasons({why});
  }

  // Raw mode could not be had again: a terminal that is gone ends as
  // below, one that is there but refuses with the reason.
  [[noreturn]] void raw_mode_refused() {
    if (!keyboard().take_input(terminal_)) lost();
    fail(kNoRawMode);
  }

  [[noreturn]] void lost() { end_as_gone(terminal_); }

  Terminal& terminal_;
  FrameEncoder encoder_;
  AnswerLedger ledger_;
  std::optional<PaneMonitor> pane_;  // through tmux
  CanvasStorage storage_;
  OutputQueue output_;
  std::string frame_;
  FramePacer pacer_;
  Clock::time_point next_input_;
  Clock::time_point started_;
  std::uint64_t screen_end_ = 0;        // where the last switch to the screen ends in the output
  std::uint64_t resize_drawn_end_ = 0;  // where a resize's redraw not all written yet ends
};

std::optional<Session> session;

void stop_at_exit() {
  stop_graphics();
}

}  // namespace

StartResult start_graphics() {
  if (session) return {};
  Terminal* terminal = Terminal::controlling();
  if (const char* why = why_no_graphics(terminal)) return {grNotDetected, why, 0};
  if (!take_over(*terminal)) return {grNotDetected, kNoRawMode, 0};
  // Anything a terminal prints of the queries lands on the alternate
  // screen, which the driver blanks. Nothing is drawn before the switch
  // has gone whole: a terminal that has not taken it by then is gone.
  {
    OutputQueue out(*terminal);
    out.push(kTakeScreen);
    if (!out.drain(kScreenSwitchWaitMs)) end_as_gone(*terminal);
  }
  std::optional<TmuxPane> pane = tmux_pane(*terminal);
  Capabilities caps = ask_terminal(*terminal, pane);
  StartResult result;
  try {
    ChosenDriver chosen = driver_for(*terminal, caps, pane.has_value());
    result.driver_number = chosen.number;
    session.emplace(*terminal, std::move(chosen.driver), caps, pane);
    // Without it an exit() while plotting would leave the terminal raw;
    // atexit fails only for want of memory. After the session, so that
    // what it uses at exit was made before and is destroyed after.
    static const bool registered = std::atexit(stop_at_exit) == 0;
    if (!registered) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    session.reset();
    OutputQueue out(*terminal);
    if (!give_back(*terminal, out, kAfterModes, [] {}))
      exit_with_reasons({kNoMemory, kModesNotRestored});
    return {grNoLoadMem, kNoMemory, 0};
  }
  session->enter();
  return result;
}

bool graphics_active() {
  return session.has_value();
}

const PlotStatistics& plot_statistics() {
  return statistics;
}

void service_graphics() {
  if (!session) return;
  session->service();
}

void stop_graphics() {
  if (!session) return;
  bool restored = session->leave();
  session.reset();
  if (!restored) exit_with_reasons({kModesNotRestored});
}

}  // namespace bgi
