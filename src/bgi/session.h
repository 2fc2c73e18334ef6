// Graphics mode on the controlling terminal, from initgraph to closegraph.
#pragma once

#include <string>

namespace bgi {

struct StartResult {
  int error = 0;           // grOk or a graphics_errors value
  std::string why;         // for an error: a German reason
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

// Gives the terminal back exactly as start_graphics found it and leaves
// the text screen blank with the cursor at the top left. Input that
// arrived stays with the keyboard.
void stop_graphics();

}  // namespace bgi
