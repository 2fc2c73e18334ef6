// A stand-in for the terminal layer: the program modules run against it in
// the test process, and it records what they did.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "canvas/canvas.h"

namespace recording {

struct Surface {
  int columns = 101;  // getmaxx() + 1
  int rows = 101;     // getmaxy() + 1
  // kbhit reports a key from this poll on (0: already before the first pass).
  int key_at_poll = 1;
  int start_error = 0;              // what graphresult gives after initgraph
  std::string input;                // what scanf reads
  std::vector<std::string> events;  // "initgraph", "closegraph", "getch", "out:<text>"
  int polls = 0;
};

// Starts a fresh recording.
Surface& reset();
Surface& surface();

// The pixels set to a non-zero colour, as (column, row).
std::set<std::pair<int, int>> drawn();

}  // namespace recording
