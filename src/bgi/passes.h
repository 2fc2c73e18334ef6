// The plotting loop's pass count, shared by kbhit and putpixel.
#pragma once

namespace bgi {

// Passes of the plotting loop between two looks at the terminal.
inline constexpr int kPassesPerPoll = 4096;

// Passes of kbhit left before it next looks at the terminal, at most
// kPassesPerPoll; 1 makes the next call look. Within one stretch between
// looks it names each pass, so putpixel files its pixel under it.
extern int polls_left;

}  // namespace bgi
