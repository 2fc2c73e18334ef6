// What the tmux server says of the program's pane, read with the tmux
// command instead of asked through the terminal. tmux hands the outer
// terminal's answer to a query passed through to the active pane of the
// client's current window (or to a prompt, a popup or a mode over it), not
// to the pane that asked; so a query may be passed through only while
// nothing but this program can be given its answer. Pure: the command is
// run elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bgi {

// A client attached to the tmux server.
struct TmuxClient {
  std::string name;       // its tty
  std::string window;     // the id of its session's current window
  bool control = false;   // a control-mode client, which draws nothing
  bool prefix = false;    // the prefix key was pressed: the next input is a command
  std::string key_table;  // "root" unless a key table or prompt takes its input
  // Its terminal's cell in pixels, as that terminal told its kernel; 0
  // where it told none.
  int cell_width = 0, cell_height = 0;
  bool operator==(const TmuxClient&) const = default;
};

struct TmuxPaneState {
  bool passthrough = false;  // allow-passthrough on
  bool active = false;       // the active pane of its window
  bool in_mode = false;      // copy mode or another mode shown over it
  bool zoomed = false;       // a pane of its window is zoomed
  std::string window;        // its window's id
  int left = 0, top = 0;     // its place in the window, in cells
  std::string tty;           // the terminal the pane gives its program
  std::vector<TmuxClient> clients;
  bool operator==(const TmuxPaneState&) const = default;
};

// Whether `id` names a pane as $TMUX_PANE does ("%" and digits).
bool is_tmux_pane_id(std::string_view id);

// The tmux command's arguments (after the program's name) that print the
// state of the pane `pane` for parse_tmux_pane_state.
std::vector<std::string> tmux_pane_state_arguments(std::string_view pane);

// The formats that command asks for, in the order tmux prints their
// values, a tab between them: one line for the pane, then one a client.
std::vector<std::string_view> tmux_pane_formats();
std::vector<std::string_view> tmux_client_formats();

// The state as that command printed it; none when it is not in that form.
std::optional<TmuxPaneState> parse_tmux_pane_state(std::string_view output);

// Whether the answer to a query passed through now can only reach this
// program: passthrough is on, exactly one client shows the pane's window,
// the pane is its active pane with no mode over it, and that client's
// input is not taken by a key table or prompt. A popup over the pane
// cannot be seen this way: the check is made just before the query.
bool answers_come_back(const TmuxPaneState& state);

// The clients that show the pane now, by name.
std::vector<std::string> clients_showing(const TmuxPaneState& state);

// The one client that shows the pane's window, as answers_come_back
// requires; none where no client or more than one does.
std::optional<TmuxClient> sole_client(const TmuxPaneState& state);

}  // namespace bgi
