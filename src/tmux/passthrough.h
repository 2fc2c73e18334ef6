// Bytes for the terminal around tmux. tmux 3.3 and later hand the content
// of a DCS string that starts "tmux;" to the outer terminal as it is, each
// ESC in it doubled, where the user has allowed it (allow-passthrough) and
// while the pane is shown; otherwise they drop it.
#pragma once

#include <string>
#include <string_view>

namespace bgi {

// Appends `bytes` wrapped for tmux to pass them on.
void append_through_tmux(std::string_view bytes, std::string& out);

inline std::string through_tmux(std::string_view bytes) {
  std::string out;
  append_through_tmux(bytes, out);
  return out;
}

// The first tmux version that passes strings on: 3.3, as major * 100 + minor.
inline constexpr int kPassthroughVersion = 303;

}  // namespace bgi
