#include "tmux/tmux_pane.h"

#include <algorithm>
#include <charconv>

namespace bgi {

namespace {

// tmux separates the fields with this; it appears in no tty's name.
constexpr char kField = '\t';

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// tmux 3.3 prints a flag as 1 or 0; the passthrough option of later
// versions is on, off or all.
std::optional<bool> flag(std::string_view text) {
  if (text == "1" || text == "on" || text == "all") return true;
  if (text == "0" || text == "off" || text.empty()) return false;
  return std::nullopt;
}

bool number(std::string_view text, int& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_pane(std::string_view line, TmuxPaneState& state) {
  std::vector<std::string_view> f = split(line, kField);
  if (f.size() != 7) return false;
  std::optional<bool> passthrough = flag(f[0]), active = flag(f[1]), in_mode = flag(f[2]),
                      zoomed = flag(f[3]);
  if (!passthrough || !active || !in_mode || !zoomed || f[4].empty()) return false;
  state.passthrough = *passthrough, state.active = *active, state.in_mode = *in_mode;
  state.zoomed = *zoomed;
  state.window = f[4];
  return number(f[5], state.left) && number(f[6], state.top);
}

bool parse_client(std::string_view line, TmuxClient& client) {
  std::vector<std::string_view> f = split(line, kField);
  if (f.size() != 5) return false;
  std::optional<bool> control = flag(f[2]), prefix = flag(f[3]);
  if (!control || !prefix) return false;
  client = {std::string(f[0]), std::string(f[1]), *control, *prefix, std::string(f[4])};
  return true;
}

bool shows_window(const TmuxClient& client, const TmuxPaneState& state) {
  return !client.control && client.window == state.window;
}

}  // namespace

bool is_tmux_pane_id(std::string_view id) {
  return id.size() > 1 && id.size() < 12 && id[0] == '%' &&
         std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> tmux_pane_state_arguments(std::string_view pane) {
  std::string t(1, kField);
  return {"display-message",
          "-p",
          "-t",
          std::string(pane),
          "#{allow-passthrough}" + t + "#{pane_active}" + t + "#{pane_in_mode}" + t +
              "#{window_zoomed_flag}" + t + "#{window_id}" + t + "#{pane_left}" + t + "#{pane_top}",
          ";",
          "list-clients",
          "-F",
          "#{client_name}" + t + "#{window_id}" + t + "#{client_control_mode}" + t +
              "#{client_prefix}" + t + "#{client_key_table}"};
}

std::optional<TmuxPaneState> parse_tmux_pane_state(std::string_view output) {
  if (output.empty() || output.back() != '\n') return std::nullopt;
  output.remove_suffix(1);
  std::vector<std::string_view> lines = split(output, '\n');
  TmuxPaneState state;
  if (!parse_pane(lines[0], state)) return std::nullopt;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    TmuxClient client;
    if (!parse_client(lines[i], client)) return std::nullopt;
    state.clients.push_back(client);
  }
  return state;
}

bool answers_come_back(const TmuxPaneState& state) {
  if (!state.passthrough || !state.active || state.in_mode) return false;
  auto showing = [&](const TmuxClient& c) { return shows_window(c, state); };
  if (std::count_if(state.clients.begin(), state.clients.end(), showing) != 1) return false;
  const TmuxClient& client = *std::find_if(state.clients.begin(), state.clients.end(), showing);
  return !client.prefix && client.key_table == "root";
}

std::vector<std::string> clients_showing(const TmuxPaneState& state) {
  std::vector<std::string> names;
  if (state.in_mode || (state.zoomed && !state.active)) return names;
  for (const TmuxClient& c : state.clients)
    if (shows_window(c, state)) names.push_back(c.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace bgi
