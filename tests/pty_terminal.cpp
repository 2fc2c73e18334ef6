/*
 * Runs a program on a pseudo-terminal and feeds what it writes to a libvterm screen, so that a
 * test can ask what is on show. Output comes in through the master side, in pump() or
 * read_until_seen(), and goes both to output_ and to the emulator, whose callbacks keep the flags
 * and the scrollback and send answers back the same way. Nothing reads in the background: the
 * screen moves on only while a call such as wait_until(), settle() or a held-up type() reads.
 * start() has to come before whatever needs the terminal or the pid.
 */
#include "pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "text/charset.h"

PtyTerminal::PtyTerminal(int rows, int columns, int width_px, int height_px)
    : rows_(rows), columns_(columns), width_px_(width_px), height_px_(height_px) {
  vterm_ = vterm_new(rows, columns);
  vterm_set_utf8(vterm_, 1);
  // libvterm keeps this pointer and hands it back to the static callbacks as `self`, so the object
  // must stay at its address.
  vterm_output_set_callback(vterm_, on_output, this);
  screen_ = vterm_obtain_screen(vterm_);
  // Without this libvterm refuses a program's switch to the alternate screen, and alternate_ would
  // stay false.
  vterm_screen_enable_altscreen(screen_, 1);
  callbacks_.settermprop = on_termprop;
  callbacks_.sb_pushline = on_pushline;
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  // Comes after the callbacks are set, so that the properties it initialises reach on_termprop().
  vterm_screen_reset(screen_, 1);
}

PtyTerminal::~PtyTerminal() {
  // Once exited_ is set the pid has been collected and may belong to another process, so it gets
  // no signal. SIGKILL also ends a program that is stopped, so the blocking reap() after it does
  // not hang on one.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  vterm_free(vterm_);
}

void PtyTerminal::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::function<void(int fd)>& set_modes) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(columns_);
  ws.ws_xpixel = static_cast<unsigned short>(width_px_);
  ws.ws_ypixel = static_cast<unsigned short>(height_px_);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
    throw std::runtime_error("openpty failed");
  // Read before the fork: a program given its answers at once can be in
  // raw mode before the parent would get to look.
  if (set_modes) set_modes(slave_);
  ::tcgetattr(slave_, &modes_at_start_);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child: it leaves only through execve() or _exit(), so that no destructor or exit handler
  // of the test runs twice.
  if (pid_ == 0) {
    ::close(master_);
    // Starts a new session with the slave as its controlling terminal and as standard input,
    // output and error. Job control and the signals for hang-up and resizing depend on it.
    if (::login_tty(slave_) != 0) ::_exit(126);
    // As a terminal starts a shell: every signal at its default, none
    // blocked; and no core files from the tests that crash it on purpose.
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // The pointers go into the strings of argv and env, which outlive the call. execve() does not
    // search PATH, so argv[0] must be a path; if it fails, the test sees exit status 127.
    std::vector<char*> args, vars;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) vars.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  // The slave stays open here, to look at its input queue.
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

void PtyTerminal::type(const std::string& bytes) {
  std::size_t done = 0;
  // The master does not block, so a write may take part of the bytes or none. Pumping in between
  // matters: a program stuck on writing its output would never get round to reading its input.
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // Any other error, such as EBADF after hang_up(), drops the rest without a word.
      return;
    } else {
      pump(5);
    }
  }
}

void PtyTerminal::hang_up() {
  ::close(master_);
  // The -1 tells pump() and on_output() that the terminal is gone, and keeps the destructor from
  // closing the number again.
  master_ = -1;
  ::close(slave_);
  slave_ = -1;
}

void PtyTerminal::resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  // Nothing is pumped between the two steps, so what the program draws for the new size meets an
  // emulator that already has it.
  vterm_set_size(vterm_, rows, columns);
  set_kernel_size(rows, columns);
}

// Leaves rows_, columns_ and the emulator alone, and reports the pixel sizes as 0. When the size
// changes, the kernel sends SIGWINCH to the foreground process group.
void PtyTerminal::set_kernel_size(int rows, int columns) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

bool PtyTerminal::wait_stopped(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pump(10);
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (r == pid_ && WIFSTOPPED(status)) return true;
    // Without WCONTINUED the only other news is that the program ended. Its status can be
    // collected just once, so it is stored here as reap() would; a later waitpid() would find no
    // child.
    if (r == pid_) {
      exited_ = true;
      wait_status_ = status;
      return false;
    }
  }
  return false;
}

int PtyTerminal::pending_input() const {
  // In canonical mode the kernel counts only whole lines: an answer with no
  // newline after it would not count. Every byte counts without it.
  termios modes{};
  bool canonical = ::tcgetattr(slave_, &modes) == 0 && (modes.c_lflag & ICANON);
  if (canonical) {
    // Both changes use TCSANOW, as TCSAFLUSH would throw away the very bytes to be counted.
    termios raw = modes;
    raw.c_lflag &= ~tcflag_t(ICANON);
    ::tcsetattr(slave_, TCSANOW, &raw);
  }
  int n = 0;
  ::ioctl(slave_, FIONREAD, &n);
  if (canonical) ::tcsetattr(slave_, TCSANOW, &modes);
  return n;
}

// Called for every property, the title included. Returning 1 accepts the change; on 0 libvterm
// would not take it over.
int PtyTerminal::on_termprop(VTermProp prop, VTermValue* value, void* self) {
  auto* t = static_cast<PtyTerminal*>(self);
  if (prop == VTERM_PROP_ALTSCREEN) t->alternate_ = value->boolean;
  if (prop == VTERM_PROP_CURSORVISIBLE) t->cursor_visible_ = value->boolean;
  return 1;
}

int PtyTerminal::on_pushline(int columns, const VTermScreenCell* cells, void* self) {
  std::string text;
  // Steps by the width of the character: one that is 2 wide at column 4 is followed by column 6.
  // The minimum of 1 keeps the loop moving if a width is 0.
  for (int column = 0; column < columns; column += std::max(1, int(cells[column].width)))
    bgi::append_utf8(text, cells[column].chars[0] == 0 ? U' ' : cells[column].chars[0]);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  static_cast<PtyTerminal*>(self)->scrollback_.push_back(text);
  return 1;
}

// What the emulator answers (device attributes and the like) goes back to
// the program, as a real terminal's answers would.
void PtyTerminal::on_output(const char* bytes, std::size_t length, void* self) {
  // Runs inside vterm_input_write(), so answers leave while the output that asked for them is
  // being read. The write does not block; what the terminal's queue cannot take is lost.
  auto* t = static_cast<PtyTerminal*>(self);
  if (t->master_ >= 0 && t->answer_queries_) {
    ssize_t ignored = ::write(t->master_, bytes, length);
    (void)ignored;
  }
}

bool PtyTerminal::pump(int timeout_ms) {
  // After hang_up() it still waits out the time, so that loops around it do not spin.
  if (master_ < 0) {
    ::poll(nullptr, 0, timeout_ms);
    return false;
  }
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char buffer[65536];
  bool any = false;
  // Reads until the non-blocking master has nothing left, so one call takes in a burst larger than
  // the buffer.
  for (;;) {
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
    vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
    any = true;
  }
  vterm_screen_flush_damage(screen_);
  return any;
}

void PtyTerminal::reap(bool wait) {
  // Before start() pid_ is -1, which waitpid() would take to mean any child of the test.
  if (exited_ || pid_ <= 0) return;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
  if (r == pid_) {
    exited_ = true;
    wait_status_ = status;
  }
}

bool PtyTerminal::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // time-out of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump(10);
  }
  return true;
}

bool PtyTerminal::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Reads before it asks, since a program blocked on a full terminal cannot end until somebody
    // takes its output.
    pump(10);
    reap(false);
    if (exited_) {
      // The last output may still be on its way through the kernel when the program is gone;
      // reading goes on until 20 ms pass without any.
      while (pump(20)) {
      }
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

// Through a file description of its own: the program's standard streams
// share the one kept open here, which must not turn non-blocking under a
// program that reads them.
void PtyTerminal::fill_output() {
  int fd = ::open(::ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const char nothing[4096] = {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!output_full() && std::chrono::steady_clock::now() < deadline) {
    // Large writes first, then single bytes for whatever room those left. As the kernel moves
    // bytes on, room appears again, hence the pause and another round until output_full() holds.
    while (::write(fd, nothing, sizeof nothing) > 0) {
    }
    while (::write(fd, nothing, 1) > 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
}

bool PtyTerminal::wait_exit_unread(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    reap(false);
    if (exited_) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PtyTerminal::settle(std::chrono::milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) pump(5);
}

// Output first waits in the kernel's buffers, then a worker moves it on to
// the terminal side's line discipline, which holds 4 KiB less one byte: the
// program may write again until that is full too.
bool PtyTerminal::output_full() const {
  pollfd p{slave_, POLLOUT, 0};
  int held = 0;
  ::ioctl(master_, FIONREAD, &held);
  // Both halves count: with the buffers full but only 1000 bytes held, the worker would still move
  // some on and make room.
  return ::poll(&p, 1, 0) == 0 && held >= 4095;
}

bool PtyTerminal::wait_output_full(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!output_full()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool PtyTerminal::read_until_seen(const std::string& part, std::size_t from,
                                  std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(part, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    // Small on purpose: at most 511 bytes after the end of `part` are read along with it.
    char buffer[512];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n < 0) continue;
    // Skips what has been searched but keeps enough for a match split between two reads: with 1000
    // bytes searched and a part of 4, the next search starts at 996. It never goes back before the
    // caller's offset.
    from = std::max(from, output_.size() >= part.size() ? output_.size() - part.size() : 0);
    output_.append(buffer, static_cast<std::size_t>(n));
    vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
  }
  vterm_screen_flush_damage(screen_);
  return true;
}

int PtyTerminal::exit_status() const {
  // wait_status_ starts at 0, which would read as a normal exit with 0, so exited_ is asked first.
  return exited_ && WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
}

int PtyTerminal::exit_signal() const {
  return exited_ && WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0;
}

std::string PtyTerminal::line(int row) const {
  char buffer[4096];
  // The end row and column are exclusive: this is one row, in full width.
  VTermRect rect{row, row + 1, 0, columns_};
  std::size_t n = vterm_screen_get_text(screen_, buffer, sizeof buffer, rect);
  std::string text(buffer, n);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string PtyTerminal::screen() const {
  std::vector<std::string> lines;
  for (int r = 0; r < rows_; ++r) lines.push_back(line(r));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string all;
  // Empty rows between others stay, so line numbers match rows: "a", "", "b" gives "a\n\nb".
  for (std::size_t i = 0; i < lines.size(); ++i) all += (i ? "\n" : "") + lines[i];
  return all;
}

char32_t PtyTerminal::cell(int row, int column) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
  return c.chars[0];
}

// -1 for a default colour, -2 for a direct RGB one, which has no index. Defaults are tested first
// because they carry an indexed or RGB form as well.
static int palette_index(const VTermColor& colour) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;
}

int PtyTerminal::foreground(int row, int column) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
  return palette_index(c.fg);
}

int PtyTerminal::background(int row, int column) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
  return palette_index(c.bg);
}

VTermPos PtyTerminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos;
}

// On Linux the master reports the modes of the slave side, those the program sets.
termios PtyTerminal::modes() const {
  termios t{};
  ::tcgetattr(master_, &t);
  return t;
}

std::string answers(const std::vector<std::string>& values) {
  std::string text;
  // The last value gets its newline too, like a final Enter: {"0", "1"} gives "0\n1\n".
  for (const std::string& v : values) text += v + "\n";
  return text;
}

// "NAME=value" sets or replaces a variable; a bare "NAME" removes it.
std::vector<std::string> test_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  // Where ThreadSanitizer writes its reports, so that tools/test sees them.
  if (const char* tsan = std::getenv("TSAN_OPTIONS"))
    env.push_back(std::string("TSAN_OPTIONS=") + tsan);
  for (const std::string& e : extra) {
    std::string name = e.substr(0, e.find('='));
    // Compares whole names, so "LC" leaves LC_ALL alone. "TERM=dumb" replaces the default, "TERM"
    // just drops it, and of two entries for one name the later wins.
    std::erase_if(env, [&](const std::string& v) { return v.substr(0, v.find('=')) == name; });
    if (e.find('=') != std::string::npos) env.push_back(e);
  }
  return env;
}
