/*
 * Builds the arguments of one tmux call that prints a pane's state and the clients, and parses
 * what comes back. Two tables pair each format with the function that takes its value, so the line
 * asked for and the line parsed agree in fields and order. The first line of output is the pane,
 * each further one a client, and one bad field fails the whole parse. The functions at the end
 * judge a parsed state by the clients on the pane's window.
 */
#include "tmux/tmux_pane.h"

#include <algorithm>
#include <charconv>
#include <span>

namespace bgi {

namespace {

// tmux separates the fields with this; it appears in no tty's name.
constexpr char kField = '\t';

// Gives one part more than there are separators, empty parts included, so an empty text gives one
// empty part and the result is never empty. The parts are views into the caller's text.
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
bool flag(std::string_view text, bool& value) {
  value = text == "1" || text == "on" || text == "all";
  // Empty counts as off, since tmux prints nothing for a format it does not know; any other word
  // fails the parse.
  return value || text == "0" || text == "off" || text.empty();
}

bool number(std::string_view text, int& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops before the end and fails, and so does an empty
  // text.
  return error == std::errc() && end == text.data() + text.size();
}

// A size tmux may not know: empty is 0.
bool pixels(std::string_view text, int& value) {
  value = 0;
  return text.empty() || (number(text, value) && value >= 0);
}

bool any_text(std::string_view text, std::string& value) {
  value = text;
  return true;
}

bool some_text(std::string_view text, std::string& value) {
  return !text.empty() && any_text(text, value);
}

// One value tmux prints: its format, and how it is taken into the record.
template <typename Record>
struct Field {
  std::string_view format;
  bool (*take)(std::string_view printed, Record& into);
};

// The pane's line of display-message, in order.
constexpr Field<TmuxPaneState> kPaneFields[] = {
    {"#{allow-passthrough}", [](auto p, auto& s) { return flag(p, s.passthrough); }},
    {"#{pane_active}", [](auto p, auto& s) { return flag(p, s.active); }},
    {"#{pane_in_mode}", [](auto p, auto& s) { return flag(p, s.in_mode); }},
    {"#{window_zoomed_flag}", [](auto p, auto& s) { return flag(p, s.zoomed); }},
    {"#{window_id}", [](auto p, auto& s) { return some_text(p, s.window); }},
    {"#{pane_left}", [](auto p, auto& s) { return number(p, s.left); }},
    {"#{pane_top}", [](auto p, auto& s) { return number(p, s.top); }},
    {"#{pane_tty}", [](auto p, auto& s) { return some_text(p, s.tty); }},
};

// Each client's line of list-clients, in order.
constexpr Field<TmuxClient> kClientFields[] = {
    {"#{client_name}", [](auto p, auto& c) { return some_text(p, c.name); }},
    {"#{window_id}", [](auto p, auto& c) { return any_text(p, c.window); }},
    {"#{client_control_mode}", [](auto p, auto& c) { return flag(p, c.control); }},
    {"#{client_prefix}", [](auto p, auto& c) { return flag(p, c.prefix); }},
    {"#{client_key_table}", [](auto p, auto& c) { return any_text(p, c.key_table); }},
    {"#{client_cell_width}", [](auto p, auto& c) { return pixels(p, c.cell_width); }},
    {"#{client_cell_height}", [](auto p, auto& c) { return pixels(p, c.cell_height); }},
};

template <typename Record>
std::vector<std::string_view> formats(std::span<const Field<Record>> fields) {
  std::vector<std::string_view> all;
  for (const Field<Record>& f : fields) all.push_back(f.format);
  return all;
}

template <typename Record>
std::string line_format(std::span<const Field<Record>> fields) {
  std::string line;
  for (const Field<Record>& f : fields) (line += f.format) += kField;
  // A separator after the last field would make split find one field too many.
  line.pop_back();
  return line;
}

// One line: each field's value taken in turn, all of them or none.
template <typename Record>
bool parse_line(std::string_view line, std::span<const Field<Record>> fields, Record& into) {
  std::vector<std::string_view> printed = split(line, kField);
  if (printed.size() != fields.size()) return false;
  // A field that fails leaves the earlier ones already written, so the callers drop the record.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!fields[i].take(printed[i], into)) return false;
  return true;
}

// list-clients is run without a target, so clients on other windows are listed too and sorted out
// here. A control mode client draws no screen of its own.
bool shows_window(const TmuxClient& client, const TmuxPaneState& state) {
  return !client.control && client.window == state.window;
}

}  // namespace

bool is_tmux_pane_id(std::string_view id) {
  // A percent sign and 1 to 10 digits: "%0" passes, "%" and "%1a" do not.
  return id.size() > 1 && id.size() < 12 && id[0] == '%' &&
         std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> tmux_pane_state_arguments(std::string_view pane) {
  // The ";" as an argument of its own ends the first tmux command, so one call runs both and the
  // pane's line comes first.
  return {"display-message",
          "-p",
          "-t",
          std::string(pane),
          line_format<TmuxPaneState>(kPaneFields),
          ";",
          "list-clients",
          "-F",
          line_format<TmuxClient>(kClientFields)};
}

std::vector<std::string_view> tmux_pane_formats() {
  return formats<TmuxPaneState>(kPaneFields);
}

std::vector<std::string_view> tmux_client_formats() {
  return formats<TmuxClient>(kClientFields);
}

std::optional<TmuxPaneState> parse_tmux_pane_state(std::string_view output) {
  if (output.empty() || output.back() != '\n') return std::nullopt;
  // Left in place, the last line end would give split an empty last line, which fails as a client.
  output.remove_suffix(1);
  std::vector<std::string_view> lines = split(output, '\n');
  TmuxPaneState state;
  if (!parse_line<TmuxPaneState>(lines[0], kPaneFields, state)) return std::nullopt;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    TmuxClient client;
    if (!parse_line<TmuxClient>(lines[i], kClientFields, client)) return std::nullopt;
    state.clients.push_back(client);
  }
  return state;
}

std::optional<TmuxClient> sole_client(const TmuxPaneState& state) {
  auto showing = [&](const TmuxClient& c) { return shows_window(c, state); };
  // With two clients on the window there is no sole one, so the result is empty just as with none.
  if (std::count_if(state.clients.begin(), state.clients.end(), showing) != 1) return std::nullopt;
  return *std::find_if(state.clients.begin(), state.clients.end(), showing);
}

bool answers_come_back(const TmuxPaneState& state) {
  if (!state.passthrough || !state.active || state.in_mode) return false;
  std::optional<TmuxClient> client = sole_client(state);
  // After the prefix key, or in a key table other than root, tmux may take what comes in for its
  // own key bindings.
  return client && !client->prefix && client->key_table == "root";
}

std::vector<std::string> clients_showing(const TmuxPaneState& state) {
  std::vector<std::string> names;
  // A zoomed window shows only its active pane, so any other pane in it is shown by no client.
  if (state.in_mode || (state.zoomed && !state.active)) return names;
  for (const TmuxClient& c : state.clients)
    if (shows_window(c, state)) names.push_back(c.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace bgi
