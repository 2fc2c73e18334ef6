// Graphics operations: the terminal as a pixel screen.
#pragma once

#include "bgi/passes.h"
#include "canvas/canvas.h"
#include "codes/graphics_codes.h"

// Switches the controlling terminal to graphics mode: the alternate screen,
// cursor hidden, keyboard raw, the whole screen blank in colour 0. Writes
// the chosen driver and its mode back. There are no driver files, so the
// path is not used. On failure nothing is written to the terminal and
// graphresult tells why.
void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver);

// The result of the last initgraph (grOk or an error), then grOk again.
int graphresult();

// A German line naming why graphics could not be started.
const char* grapherrormsg(int errorcode);

// Largest column and row numbers of the graphics screen.
int getmaxx();
int getmaxy();

// Leaves graphics mode and gives the terminal back as it was before
// initgraph; the text screen is then blank with the cursor at the top left.
void closegraph();

// Sets one pixel to colour number `color` (0..15 of the EGA palette).
// Pixels off the screen are ignored. The terminal shows it at kbhit's next
// look, with every pixel set since the last.
inline void putpixel(int x, int y, int color) {
  bgi::canvas.plot(x, y, color, bgi::polls_left);
}
