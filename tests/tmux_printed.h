// What the tmux command prints for a pane's state, built from the state:
// each value the tmux layer asks for, in the order it asks, as tmux 3.3a
// prints it. Tests write states, not tmux's lines, so that a field the
// tmux layer adds or moves cannot leave their fixtures behind.
#pragma once

#include <string>
#include <string_view>

#include "tmux/tmux_pane.h"

// The lines tmux prints for `state`: the pane's, then one a client.
// `format`, if given, is printed as `instead` in every line that has it,
// for a value tmux would not print.
std::string tmux_prints(const bgi::TmuxPaneState& state, std::string_view format = {},
                        std::string_view instead = {});

// A pane tmux 3.3a showed: passthrough on, the active pane of window @1,
// on the terminal `tty`, which one client of 10 x 20 pixel cells shows.
bgi::TmuxPaneState shown_pane(std::string tty = "/dev/pts/9");
