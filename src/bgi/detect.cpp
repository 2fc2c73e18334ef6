/*
 * Finds out what pixel graphics the terminal offers and how large a cell is. plan_queries chooses
 * the questions, detection_queries joins them into one string, and detect sends it and cuts the
 * input into tokens, passing replies to take_reply and keystrokes to the keyboard. The Device
 * Attributes query goes last, so its answer ends the round; without it the time-out does.
 * pixel_geometry can then derive the cell size from the collected Capabilities and the kernel's
 * window size.
 */
#include "bgi/detect.h"

#include <charconv>
#include <vector>

#include "bgi/keys.h"

namespace bgi {

namespace {

constexpr std::string_view kKittyQueryId = "4242";

// The numbers of a parameter list "1;2;4" (empty ones are 0).
std::vector<int> parameters(std::string_view text) {
  // from_chars leaves v at 0 where no digits stand, so "4;;800" gives 4, 0, 800 and an empty text
  // gives a single 0.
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

bool plausible_cell(int width, int height) {
  return width >= 2 && height >= 4 && width <= 256 && height <= 512;
}

}  // namespace

QueryPlan plan_queries(std::string_view term, bool in_tmux, bool in_screen) {
  QueryPlan plan;
  bool multiplexer_term = starts_with(term, "screen") || starts_with(term, "tmux");
  // With both TMUX and STY set the queries still go out, without the kitty one, unless TERM names
  // the Linux console.
  if (starts_with(term, "linux") || (in_screen && !in_tmux)) plan.any = false;
  if (in_tmux || multiplexer_term || !plan.any) plan.kitty = false;
  return plan;
}

std::string detection_queries(const QueryPlan& plan) {
  if (!plan.any) return "";
  std::string q;
  if (plan.kitty) q += "\x1b_Gi=" + std::string(kKittyQueryId) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
  q += "\x1b[14t\x1b[16t";  // text area and cell in pixels
  q += "\x1b[?2;1;0S";      // largest sixel image
  q += "\x1b[c";            // DA1, answered last
  return q;
}

bool take_reply(std::string_view reply, Capabilities& caps) {
  if (starts_with(reply, "\x1b_G")) {
    if (reply.find("i=" + std::string(kKittyQueryId) + ";OK") != std::string_view::npos)
      caps.kitty_graphics = true;
    return false;
  }
  if (!starts_with(reply, "\x1b[") || reply.size() < 3) return false;
  char final = reply.back();
  // Strips ESC [ and the final byte: ESC [ 4;600;800 t leaves "4;600;800", read below as height
  // 600 and width 800.
  std::string_view body = reply.substr(2, reply.size() - 3);
  // For example, ESC [ ? 62;4 c lists attributes 62 and 4, and the 4 stands for sixel.
  if (final == 'c' && starts_with(body, "?")) {
    for (int attribute : parameters(body.substr(1)))
      if (attribute == 4) caps.sixel = true;
    caps.answered = true;
    return true;
  }
  if (final == 't') {
    std::vector<int> p = parameters(body);
    if (p.size() == 3 && p[0] == 4) caps.text_height = p[1], caps.text_width = p[2];
    if (p.size() == 3 && p[0] == 6) caps.cell_height = p[1], caps.cell_width = p[2];
  }
  // The 0 after the 2 reports success; any other status leaves the sixel size at 0.
  if (final == 'S' && starts_with(body, "?2;0;")) {
    std::vector<int> p = parameters(body.substr(1));
    if (p.size() == 4) caps.sixel_width = p[2], caps.sixel_height = p[3];
  }
  return false;
}

std::optional<PixelGeometry> pixel_geometry(const TerminalSize& size, const Capabilities& caps) {
  if (size.columns <= 0 || size.rows <= 0) return std::nullopt;
  PixelGeometry g{size.columns, size.rows, 0, 0};
  // Whole cells only: xterm's count includes its border.
  const int candidates[][2] = {{size.width_px / size.columns, size.height_px / size.rows},
                               {caps.text_width / size.columns, caps.text_height / size.rows},
                               {caps.cell_width, caps.cell_height}};
  // The first plausible source wins. 644 x 388 pixels on 80 x 24 cells give 8 x 16 after integer
  // division; a source still at 0 gives 0 x 0 and is passed over.
  for (const auto& c : candidates) {
    if (plausible_cell(c[0], c[1])) {
      g.cell_width = c[0];
      g.cell_height = c[1];
      return g;
    }
  }
  return std::nullopt;
}

Capabilities detect(Terminal& terminal, Keyboard& keyboard, const QueryPlan& plan,
                    std::chrono::milliseconds timeout) {
  Capabilities caps;
  std::string queries = detection_queries(plan);
  if (queries.empty()) return caps;
  using Clock = std::chrono::steady_clock;
  // One deadline covers sending and reading together, so a slow send leaves less time for the
  // answers.
  auto deadline = Clock::now() + timeout;
  for (std::size_t sent = 0; sent < queries.size();) {
    long n = terminal.write_some(queries.data() + sent, queries.size() - sent);
    if (n < 0 || Clock::now() > deadline) return caps;
    if (n == 0) terminal.wait_writable(10);
    sent += std::size_t(n);
  }
  std::string input;
  while (!caps.answered) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !terminal.wait_readable(int(left.count()))) break;
    if (!terminal.read_available(input)) break;
    std::size_t at = 0;
    while (at < input.size() && !caps.answered) {
      Token t = next_token(std::string_view(input).substr(at), true);
      // A reply split between two reads stays in input until its rest arrives.
      if (t.kind == TokenKind::incomplete) break;
      std::string_view piece = std::string_view(input).substr(at, t.length);
      if (t.kind == TokenKind::reply)
        take_reply(piece, caps);
      else
        keyboard.add(piece);
      at += t.length;
    }
    input.erase(0, at);
  }
  // Whatever came with or after the answer is the keyboard's: keys, or late
  // replies it will drop.
  keyboard.add(input);
  return caps;
}

}  // namespace bgi
