#include "tmux_printed.h"

#include <stdexcept>
#include <vector>

namespace {

std::string flag(bool on) {
  return on ? "1" : "0";
}

// A format without a branch here throws, so one newly added to the tmux layer's list stops the
// test instead of printing a wrong value.
std::string pane_value(std::string_view format, const bgi::TmuxPaneState& s) {
  if (format == "#{allow-passthrough}") return flag(s.passthrough);
  if (format == "#{pane_active}") return flag(s.active);
  if (format == "#{pane_in_mode}") return flag(s.in_mode);
  if (format == "#{window_zoomed_flag}") return flag(s.zoomed);
  if (format == "#{window_id}") return s.window;
  if (format == "#{pane_left}") return std::to_string(s.left);
  if (format == "#{pane_top}") return std::to_string(s.top);
  if (format == "#{pane_tty}") return s.tty;
  throw std::logic_error("tmux_prints does not know " + std::string(format));
}

std::string client_value(std::string_view format, const bgi::TmuxClient& c) {
  if (format == "#{client_name}") return c.name;
  if (format == "#{window_id}") return c.window;
  if (format == "#{client_control_mode}") return flag(c.control);
  if (format == "#{client_prefix}") return flag(c.prefix);
  if (format == "#{client_key_table}") return c.key_table;
  if (format == "#{client_cell_width}") return std::to_string(c.cell_width);
  if (format == "#{client_cell_height}") return std::to_string(c.cell_height);
  throw std::logic_error("tmux_prints does not know " + std::string(format));
}

// `value` is not called for the format being replaced, so `instead` also works for a format the
// lookups would throw on.
template <typename Value>
std::string line(const std::vector<std::string_view>& formats, Value value, std::string_view format,
                 std::string_view instead) {
  std::string out;
  for (std::string_view f : formats) {
    if (!out.empty()) out += '\t';
    out += f == format ? std::string(instead) : value(f);
  }
  return out + "\n";
}

}  // namespace

std::string tmux_prints(const bgi::TmuxPaneState& state, std::string_view format,
                        std::string_view instead) {
  std::string out = line(
      bgi::tmux_pane_formats(), [&](std::string_view f) { return pane_value(f, state); }, format,
      instead);
  for (const bgi::TmuxClient& c : state.clients)
    out += line(
        bgi::tmux_client_formats(), [&](std::string_view f) { return client_value(f, c); }, format,
        instead);
  return out;
}

// The client's window equals the pane's, "@1"; change both together. Tests derive other states
// from this one, as by clearing `clients` for a hidden pane.
bgi::TmuxPaneState shown_pane(std::string tty) {
  return {.passthrough = true,
          .active = true,
          .window = "@1",
          .tty = std::move(tty),
          .clients = {{.name = "/dev/pts/4",
                       .window = "@1",
                       .key_table = "root",
                       .cell_width = 10,
                       .cell_height = 20}}};
}
