#include "detection/detect.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "detection/driver_choice.h"
#include "tmux/passthrough.h"
#include "tty/clock.h"
#include "tty/keys.h"
#include "tty/sequences.h"

namespace bgi {

namespace {

// DA2's first parameter names the terminal type; these two are what the
// multiplexers answer for themselves ('S' and 'T').
constexpr int kScreenType = 83;
constexpr int kTmuxType = 84;

// The numbers of a parameter list "1;2;4" (empty ones are 0).
std::vector<int> parameters(std::string_view text) {
  std::vector<int> values;
  for (;;) {
    std::size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    int v = 0;
    std::from_chars(item.data(), item.data() + item.size(), v);
    values.push_back(v);
    if (end == std::string_view::npos) return values;
    text.remove_prefix(end + 1);
  }
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "3.3a" as 303, "next-3.4" as 304; 0 when it names no version.
int tmux_version(std::string_view text) {
  std::size_t digit = text.find_first_of("0123456789");
  if (digit == std::string_view::npos) return 0;
  text.remove_prefix(digit);
  int major = 0, minor = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), major);
  if (error == std::errc() && end < text.data() + text.size() && *end == '.')
    std::from_chars(end + 1, text.data() + text.size(), minor);
  return major * 100 + std::min(minor, 99);
}

// XTVERSION's answer: DCS > | name and version ST.
void take_version(std::string_view name, Capabilities& caps) {
  if (starts_with(name, "tmux") || starts_with(name, "screen")) caps.multiplexer = true;
  if (starts_with(name, "tmux")) caps.tmux_version = std::max(tmux_version(name.substr(4)), 1);
}

// The kinds of CSI t report, each the answer to the query two below it
// (CSI 14 t, 16 t, 18 t): height, then width.
constexpr int kTextAreaPixels = 4;
constexpr int kCellPixels = 6;
constexpr int kTextAreaCells = 8;

void take_control_sequence(std::string_view body, char final, Capabilities& caps) {
  if (final == 'c' && starts_with(body, ">")) {
    std::vector<int> p = parameters(body.substr(1));
    if (p[0] == kScreenType || p[0] == kTmuxType) caps.multiplexer = true;
  }
  if (final == 't') {
    std::vector<int> p = parameters(body);
    if (p.size() == 3 && p[0] == kTextAreaPixels) caps.text_height = p[1], caps.text_width = p[2];
    if (p.size() == 3 && p[0] == kCellPixels) caps.cell_height = p[1], caps.cell_width = p[2];
    if (p.size() == 3 && p[0] == kTextAreaCells)
      caps.window_rows = p[1], caps.window_columns = p[2];
  }
  if (final == 'R') {  // the cursor's position, plain or DECXCPR (with '?' and a page)
    std::vector<int> p = parameters(starts_with(body, "?") ? body.substr(1) : body);
    if (p.size() >= 2) caps.cursor_row = p[0], caps.cursor_column = p[1];
  }
  if (final == 'S' && starts_with(body, "?2;0;")) {
    std::vector<int> p = parameters(body.substr(1));
    if (p.size() == 4) caps.sixel_width = p[2], caps.sixel_height = p[3];
  }
}

// Beyond any window, so the cursor stops at its last cell; within what
// the kernel's size can hold.
constexpr unsigned kFarCorner = 9998;

// A size in cells that a window can have: the kernel's counts are 16 bits.
bool plausible_cells(int columns, int rows) {
  return columns > 0 && rows > 0 && columns <= 65535 && rows <= 65535;
}

bool send_all(Terminal& terminal, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    long n = terminal.write_some(bytes.data(), bytes.size());
    if (n < 0 || Clock::now() > deadline) return false;
    if (n == 0) terminal.wait_writable(kPollSliceMs);
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Reads replies, each given to `take` until it says it was the last one
// wanted, or until the deadline; keys go to the keyboard, and so does
// whatever came after. True when `take` said so.
template <typename Take>
bool read_replies(Terminal& terminal, Keyboard& keyboard, Clock::time_point deadline, Take take) {
  std::string input;
  bool done = false;
  while (!done) {
    int left = milliseconds_until(deadline);
    if (left <= 0 || !terminal.wait_readable(left)) break;
    if (!terminal.read_available(input)) break;
    std::size_t at = 0;
    while (at < input.size() && !done) {
      Token t = next_token(std::string_view(input).substr(at), true);
      if (t.kind == TokenKind::incomplete) break;
      std::string_view piece = std::string_view(input).substr(at, t.length);
      if (t.kind == TokenKind::reply && take(piece)) done = true;
      if (t.kind == TokenKind::key) keyboard.add(piece);
      at += t.length;
    }
    input.erase(0, at);
  }
  keyboard.add(input);
  return done;
}

// One round: its queries, then its replies up to its DA1 answer.
bool ask(Terminal& terminal, Keyboard& keyboard, std::string_view queries, Capabilities& caps,
         Clock::time_point deadline) {
  bool sent = send_all(terminal, queries, deadline);
  ++caps.unanswered;  // even a cut-off query may be answered later
  bool answered = sent && read_replies(terminal, keyboard, deadline,
                                       [&](std::string_view r) { return take_reply(r, caps); });
  if (answered) --caps.unanswered, ++caps.answered_rounds;
  return answered;
}

// How long the outer terminal's answers may take after tmux's own: the
// outer terminal may be at the far end of a slow link that tmux's was not.
constexpr auto kOuterWait = std::chrono::milliseconds(1000);

// The outer terminal, through tmux, where the tmux server said its answers
// will come back to this program: tmux's DA1 answer and the outer
// terminal's are owed as any round's.
void ask_outer(Terminal& terminal, Keyboard& keyboard, Capabilities& caps,
               Clock::time_point deadline) {
  bool tmux_answered = false;
  if (!send_all(terminal, outer_queries(), deadline)) return;
  caps.unanswered += 2;
  read_replies(terminal, keyboard, deadline, [&](std::string_view r) {
    if (tmux_answered) {
      bool outer_done = take_outer_reply(r, caps);
      if (outer_done) --caps.unanswered;
      return outer_done;
    }
    Capabilities own;
    tmux_answered = take_reply(r, own);
    if (tmux_answered) --caps.unanswered, ++caps.answered_rounds;
    return false;
  });
}

}  // namespace

QueryPlan plan_queries(std::string_view term, bool in_tmux) {
  QueryPlan plan;
  bool multiplexer_term = starts_with(term, "screen") || starts_with(term, "tmux");
  if (linux_console(term)) plan.any = false;
  if (in_tmux || multiplexer_term || !plan.any) plan.kitty = false;
  return plan;
}

std::string identity_queries(const QueryPlan& plan) {
  if (!plan.any) return "";
  std::string q;
  q += "\x1b[>q";           // XTVERSION: name and version
  q += "\x1b[>c";           // DA2: terminal type
  q += "\x1b[14t\x1b[16t";  // text area and cell in pixels
  q += "\x1b[?2;1;0S";      // largest sixel image
  if (plan.window_size) return q + window_size_queries();
  q += kDeviceAttributesQuery;  // answered last
  return q;
}

std::string window_size_queries() {
  std::string q = "\x1b[18t";  // the text area in cells
  q += cursor_to(kFarCorner, kFarCorner);
  q += "\x1b[6n";  // where the cursor is
  q += kDeviceAttributesQuery;
  return q;
}

TerminalSize said_window_size(const Capabilities& caps) {
  if (plausible_cells(caps.window_columns, caps.window_rows))
    return {caps.window_columns, caps.window_rows, 0, 0};
  if (plausible_cells(caps.cursor_column, caps.cursor_row))
    return {caps.cursor_column, caps.cursor_row, 0, 0};
  return {80, 24, 0, 0};
}

std::optional<Capabilities> ask_window_size(Terminal& terminal, OutputQueue& out,
                                            Keyboard& keyboard, AnswerLedger& ledger) {
  Capabilities said;
  TerminalSize known;
  if (terminal.size(known)) return said;
  keyboard.collect_replies();
  out.push(window_size_queries());
  std::uint64_t end = out.queued_end();
  // Its DA1 is owed as a frame's is, and its other answers with it.
  ledger.queries_queued(end, {.device_attributes = true, .control_sequences = true});
  Clock::time_point deadline = Clock::now() + kWindowSizeWait;
  for (;;) {
    if (!out.pump()) return std::nullopt;
    ledger.output_written(out.written());
    int left = milliseconds_until(deadline);
    if ((out.written() >= end && ledger.answered()) || left <= 0) break;
    terminal.wait_readable(std::min(left, kPollSliceMs));
    if (!keyboard.take_input(terminal)) return std::nullopt;
  }
  for (const std::string& reply : keyboard.take_collected_replies()) take_reply(reply, said);
  return said;
}

std::string kitty_queries() {
  std::string q(kKittyCommand);
  q += "i=" + std::to_string(kKittyQueryId) + ",s=1,v=1,a=q,t=d,f=24;AAAA";
  q += kStringTerminator;
  q += kDeviceAttributesQuery;
  return q;
}

std::string outer_queries() {
  std::string q = through_tmux("\x1b[16t\x1b[?2;1;0S" + std::string(kDeviceAttributesQuery));
  q += kDeviceAttributesQuery;
  return q;
}

bool take_outer_reply(std::string_view reply, Capabilities& caps) {
  Capabilities outer;
  if (!take_reply(reply, outer)) {
    if (caps.cell_width == 0)
      caps.cell_width = outer.cell_width, caps.cell_height = outer.cell_height;
    if (caps.sixel_width == 0)
      caps.sixel_width = outer.sixel_width, caps.sixel_height = outer.sixel_height;
    return false;
  }
  caps.outer_answered = true;
  caps.outer_sixel = outer.sixel;
  return true;
}

bool take_reply(std::string_view reply, Capabilities& caps) {
  ReplyParts r = reply_parts(reply);
  if (r.kind == '_' && starts_with(r.body, "G")) {
    if (r.body.find("i=" + std::to_string(kKittyQueryId) + ";OK") != std::string_view::npos)
      caps.kitty_graphics = true;
    return false;
  }
  if (r.kind == 'P' && starts_with(r.body, ">|")) take_version(r.body.substr(2), caps);
  if (r.kind != '[' || r.body.empty()) return false;
  if (is_device_attributes(reply)) {
    if (lists_sixel(reply)) caps.sixel = true;
    return true;
  }
  take_control_sequence(r.body.substr(0, r.body.size() - 1), r.body.back(), caps);
  return false;
}

Capabilities detect(Terminal& terminal, Keyboard& keyboard, const QueryPlan& plan,
                    std::chrono::milliseconds timeout) {
  Capabilities caps;
  std::string first = identity_queries(plan);
  if (first.empty()) return caps;
  auto asked = Clock::now();
  auto deadline = asked + timeout;
  if (!ask(terminal, keyboard, first, caps, deadline)) return caps;
  caps.round_trip = Clock::now() - asked;
  // The kitty query is an APC string, which a multiplexer would show as
  // its window title: only once the terminal has said it is none.
  if (plan.kitty && !caps.multiplexer) ask(terminal, keyboard, kitty_queries(), caps, deadline);
  if (plan.outer && caps.tmux_version >= kPassthroughVersion && !caps.sixel)
    ask_outer(terminal, keyboard, caps, Clock::now() + kOuterWait + caps.round_trip);
  return caps;
}

}  // namespace bgi
