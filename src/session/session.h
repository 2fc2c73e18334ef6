// Graphics mode on the controlling terminal, from initgraph to closegraph.
#pragma once

#include <string>

namespace bgi {

struct StartResult {
  int error = 0;    // grOk or a graphics_errors value
  std::string why;  // for an error: a German reason
  int driver_number = 0;
};

// Takes over the terminal: raw keyboard, alternate screen, cursor hidden,
// the whole screen blank; points the canvas at a surface of the driver's
// size. On failure the terminal is untouched.
StartResult start_graphics();

bool graphics_active();

// Called from the keyboard poll while plotting: acts on signals, takes in
// input and, at a bounded rate and only when the terminal keeps up, sends
// what changed on the canvas. Never waits.
void service_graphics();

// Figures of the last plot, for benchmarks.
struct PlotStatistics {
  unsigned long polls = 0;      // looks at the terminal, one every kPassesPerPoll passes
  long long plotting_ns = 0;    // from the end of initgraph to closegraph
  long long presenting_ns = 0;  // of that, handing frames over and writing them
  long long encoding_ns = 0;    // encoding frames, on a thread of their own
  unsigned long frames = 0;
  unsigned long long bytes = 0;  // frame bytes handed to the terminal
};
const PlotStatistics& plot_statistics();

// Gives the terminal back exactly as start_graphics found it and leaves
// the text screen blank with the cursor at the top left. Input that
// arrived stays with the keyboard.
void stop_graphics();

}  // namespace bgi
