#include "bgi/session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "bgi/canvas.h"
#include "bgi/canvas_storage.h"
#include "bgi/cell_driver.h"
#include "bgi/charset.h"
#include "bgi/console.h"
#include "bgi/detect.h"
#include "bgi/frame_encoder.h"
#include "bgi/graphics.h"
#include "bgi/keyboard.h"
#include "bgi/output_queue.h"
#include "bgi/pixel_drivers.h"
#include "bgi/restore.h"
#include "bgi/terminal.h"

namespace bgi {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::milliseconds(33);
// Frames never take more than 1 / (1 + kFrameBudget) of the time: a frame
// that cost c is followed by at least kFrameBudget * c of plotting.
constexpr int kFrameBudget = 24;
// The most one frame may take; what does not fit goes into the next.
constexpr auto kFrameWork = std::chrono::milliseconds(2);
// The loop looks at the clock every kPassesPerPoll passes (tens of
// microseconds); the terminal's input is read and pending output written
// only every kInputInterval, which keeps system calls rare and still
// notices a key well within a millisecond.
constexpr auto kInputInterval = std::chrono::microseconds(250);
constexpr int kRestoreTimeoutMs = 1000;
// Long enough for a terminal at the far end of a slow SSH connection.
constexpr auto kDetectionTimeout = std::chrono::milliseconds(1000);

// Reset attributes and show the cursor while still on the alternate
// screen; then, once the modes are back, leave it and blank the text screen.
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kBeforeMode = "\x1b[0m\x1b[?25h";
constexpr std::string_view kAfterMode = "\x1b[?1049l\x1b[H\x1b[2J";
// Onto the alternate screen from either screen. Entering it while on it
// would save the graphics screen's cursor and colours over the text
// screen's, and the end would bring those back.
constexpr std::string_view kReenterScreen = "\x1b[?1049l\x1b[?1049h\x1b[?25l";

std::unique_ptr<Driver> cell_driver(const TerminalSize& size, std::string_view term) {
  Charset charset = terminal_charset();
  if (charset != Charset::utf8) return make_cell_driver(ascii_cell_raster(), size, charset);
  // The Linux console's fonts have block elements but no braille.
  if (term.starts_with("linux")) return make_cell_driver(half_block_raster(), size, charset);
  return make_cell_driver(braille_raster(), size, charset);
}

// Pixels where the terminal shows them, kitty's protocol before sixel;
// character cells otherwise.
std::unique_ptr<Driver> choose_driver(const TerminalSize& size, const Capabilities& caps,
                                      std::string_view term) {
  std::optional<PixelGeometry> geometry = pixel_geometry(size, caps);
  std::unique_ptr<Driver> driver;
  if (geometry && caps.kitty_graphics)
    driver = make_kitty_driver(*geometry, 0x6b62u + unsigned(::getpid() % 100000) * 16);
  else if (geometry && caps.sixel)
    driver = make_sixel_driver(*geometry, unsigned(caps.sixel_width), unsigned(caps.sixel_height));
  return driver ? std::move(driver) : cell_driver(size, term);
}

TerminalSize size_of(const Terminal& terminal) {
  TerminalSize size;
  if (!terminal.size(size)) size = TerminalSize{80, 24, 0, 0};
  return size;
}

// The modes back, then off the alternate screen, through `out` (which
// sends after whatever it still holds). Ending is no emergency: a terminal
// that has stopped reading is the user's and will read again, and it must
// not be left inside a sequence or on the graphics screen, so this waits
// for it as long as it is there.
void give_back(Terminal& terminal, OutputQueue& out) {
  out.push(kBeforeMode);
  out.flush();
  terminal.restore_mode();
  out.push(kAfterMode);
  out.flush();
  disarm_restore();
}

PlotStatistics statistics;

long long nanoseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

class Session {
 public:
  Session(Terminal& terminal, std::unique_ptr<Driver> driver)
      : terminal_(terminal),
        driver_(std::move(driver)),
        storage_(driver_->columns(), driver_->rows()),
        output_(terminal),
        encoder_(*driver_) {}

  // The terminal is raw and on the alternate screen already.
  void enter() {
    canvas = storage_.view();
    frame_.clear();
    driver_->start(canvas, frame_);
    output_.push(frame_);
    output_.drain(kRestoreTimeoutMs);  // a terminal that is gone shows up at the first poll
    next_frame_ = Clock::now();
    statistics = PlotStatistics{};
    statistics.passes_per_poll = kPassesPerPoll;
    started_ = next_frame_;
  }

  void service() {
    ++statistics.polls;
    canvas.settle();
    if (suspend_pending) suspend();
    if (continue_pending) resume();
    if (resize_pending) resize();
    Clock::time_point now = Clock::now();
    if (now < next_input_) return;
    next_input_ = now + kInputInterval;
    if (!keyboard().take_input(terminal_)) lost();
    present_if_due(now);
  }

  void leave() {
    statistics.plotting_ns = nanoseconds(Clock::now() - started_);
    encoder_.wait_idle();
    output_.cancel();
    frame_.clear();
    driver_->finish(frame_);
    output_.push(frame_);
    give_back(terminal_, output_);
    canvas = Canvas{};
  }

 private:
  // Frames are encoded on the encoder's thread; here the picture is handed
  // over and finished frames are sent.
  void present_if_due(Clock::time_point begin) {
    if (std::optional<Clock::duration> cost = encoder_.take(frame_)) {
      if (!frame_.empty()) {
        output_.push(frame_);
        ++statistics.frames;
        statistics.bytes += frame_.size();
      }
      statistics.encoding_ns += nanoseconds(*cost);
      next_frame_ = std::max(frame_begun_ + kFrameInterval, begin + *cost * kFrameBudget);
    }
    bool due = output_.idle() && begin >= next_frame_ && encoder_.idle();
    if (!due && output_.idle()) return;
    if (due) {
      frame_begun_ = begin;
      // Until the frame is taken; when nothing changed, the next interval.
      next_frame_ =
          encoder_.encode(canvas, kFrameWork) ? Clock::time_point::max() : begin + kFrameInterval;
    }
    if (!output_.pump()) lost();
    statistics.presenting_ns += nanoseconds(Clock::now() - begin);
  }

  // Stops like a job stopped by the shell, with the terminal given back;
  // goes on where it was when continued.
  void suspend() {
    suspend_pending = 0;
    leave_for_now();
    // While stopped the terminal is the shell's: a signal then (kill %1)
    // ends the program without touching it.
    disarm_restore();
    raise_default(SIGTSTP);
    continue_pending = 0;
    come_back();
  }

  // Continued after a stop we did not see coming: whoever stopped us may
  // have changed the terminal's modes, and left it on either screen.
  void resume() {
    continue_pending = 0;
    encoder_.wait_idle();
    terminal_.reenter_raw();
    resize(kReenterScreen);
  }

  // Like give_back, the shell gets a terminal that is whole.
  void leave_for_now() {
    encoder_.wait_idle();
    output_.cancel();
    output_.push(kBeforeMode);
    output_.flush();
    terminal_.restore_mode();
    output_.push("\x1b[?1049l");
    output_.flush();
  }

  void come_back() {
    if (!terminal_.enter_raw()) lost();
    arm_restore(terminal_.fd(), terminal_.saved_mode(), kBeforeMode, kAfterMode);
    resize(kEnterScreen);  // the shell had the text screen
  }

  // Draws everything anew, after switching to the alternate screen with
  // `to_screen` if given. What the terminal has not taken of earlier
  // pictures is dropped first (a cut sequence closed): a terminal that does
  // not read holds one picture however often this happens. A switch it has
  // not taken yet goes again.
  void resize(std::string_view to_screen = {}) {
    resize_pending = 0;
    encoder_.wait_idle();
    if (to_screen.empty() && output_.written() < screen_end_) to_screen = kReenterScreen;
    output_.cancel();
    if (!to_screen.empty()) {
      output_.push(to_screen);
      screen_end_ = output_.queued_end();
    }
    frame_.clear();
    try {
      driver_->resize(size_of(terminal_), canvas, frame_);
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
    output_.push(frame_);
    next_frame_ = Clock::now();
  }

  // The terminal back, then the reason, as when graphics cannot start.
  [[noreturn]] void out_of_memory() {
    leave();
    eprintf("kringelbold: nicht genug Speicher für den Bildschirm\n");
    std::_Exit(1);  // not exit: its handlers would give the terminal back once more
  }

  // The terminal has gone away: nobody is left to see a message.
  [[noreturn]] void lost() {
    terminal_.restore_mode();
    disarm_restore();
    raise_default(SIGHUP);
    std::_Exit(1);
  }

  Terminal& terminal_;
  std::unique_ptr<Driver> driver_;
  CanvasStorage storage_;
  OutputQueue output_;
  std::string frame_;
  FrameEncoder encoder_;
  Clock::time_point next_frame_;
  Clock::time_point frame_begun_;
  Clock::time_point next_input_;
  Clock::time_point started_;
  std::uint64_t screen_end_ = 0;  // where the last switch to the screen ends in the output
};

std::optional<Session> session;

void stop_at_exit() {
  stop_graphics();
}

}  // namespace

// Raw keyboard, alternate screen, cursor hidden; anything a terminal
// prints of the queries lands there and is blanked by the driver.
bool take_over(Terminal& terminal) {
  if (!terminal.enter_raw()) return false;
  arm_restore(terminal.fd(), terminal.saved_mode(), kBeforeMode, kAfterMode);
  OutputQueue out(terminal);
  out.push(kEnterScreen);
  out.drain(kRestoreTimeoutMs);
  return true;
}

StartResult start_graphics() {
  if (session) return {};
  const char* term_variable = std::getenv("TERM");
  std::string_view term = term_variable ? term_variable : "";
  Terminal* terminal = Terminal::controlling();
  if (terminal == nullptr) return {grNotDetected, "kein Terminal (/dev/tty fehlt)", 0};
  if (term.empty()) return {grNotDetected, "TERM ist nicht gesetzt", 0};
  if (term == "dumb") return {grNotDetected, "TERM=dumb kann keine Grafik", 0};
  if (!take_over(*terminal)) return {grNotDetected, "Terminal nimmt den Rohmodus nicht an", 0};

  QueryPlan plan =
      plan_queries(term, std::getenv("TMUX") != nullptr, std::getenv("STY") != nullptr);
  Capabilities caps = detect(*terminal, keyboard(), plan, kDetectionTimeout);
  StartResult result;
  try {
    std::unique_ptr<Driver> driver = choose_driver(size_of(*terminal), caps, term);
    result.driver_number = driver->number();
    session.emplace(*terminal, std::move(driver));
  } catch (const std::bad_alloc&) {
    OutputQueue out(*terminal);
    give_back(*terminal, out);
    return {grNoLoadMem, "nicht genug Speicher für den Bildschirm", 0};
  }
  static bool registered = std::atexit(stop_at_exit) == 0;
  (void)registered;
  session->enter();
  polls_left = 1;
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
  polls_left = kPassesPerPoll;
  session->service();
}

void stop_graphics() {
  if (!session) return;
  session->leave();
  session.reset();
  polls_left = 1;
}

}  // namespace bgi
