// The codes the graphics operations share with the layers below them:
// driver numbers and start errors. Included by the program's modules
// (through graphics.h), so it includes nothing at all.
#pragma once

// Driver numbers: DETECT asks initgraph to pick the best the terminal can
// show; the others are what it writes back.
enum graphics_drivers {
  DETECT = 0,
  ASCIICELLS = 1,
  HALFBLOCKS = 2,
  BRAILLE = 3,
  SIXEL = 4,
  KITTY = 5
};

// Results of graphresult.
enum graphics_errors {
  grOk = 0,
  grNoInitGraph = -1,
  grNotDetected = -2,
  grNoLoadMem = -5,
};
