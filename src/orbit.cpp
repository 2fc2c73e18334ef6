// The orbit module: window dialogue, graphics mode and the plotting loop.

#include "orbit.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

#include "bgi/console.h"
#include "bgi/graphics.h"

// A failed read leaves its value as it was, so start from 0 rather than
// from whatever the stack held.
void orbit2(int color) {
  double xs = 0, ys = 0, xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  printf("\nStartwert x: ");
  scanf("%lf", &xs);
  printf("Startwert y: ");
  scanf("%lf", &ys);
  printf("\nx-Untergrenze: ");
  scanf("%lf", &xmin);
  printf("x-Obergrenze: ");
  scanf("%lf", &xmax);
  printf("y-Untergrenze: ");
  scanf("%lf", &ymin);
  printf("y-Obergrenze: ");
  scanf("%lf", &ymax);
  orbit(xs, ys, xmin, xmax, ymin, ymax, color);
}

[[noreturn]] static void fail(int status, const char* why) {
  errorline(why);
  std::exit(status);
}

// A window left empty by an answer that was no number is that answer's
// doing: the user is told of the answer, not of the window.
[[noreturn]] static void fail_empty(const char* why) {
  const char* answer = scanerrormsg();
  fail(2, answer != nullptr ? answer : why);
}

// The scaled value q truncates to a column 0 < l < w exactly when
// 1 <= q < w, so the test is made on q itself: no int overflow for points
// far outside the window, and NaN fails it. Doubles from +0 up, read as
// unsigned integers, keep their order, and every other double (negative,
// -0, NaN) reads as more than any of them; so with 1's bits taken from
// both sides, a q below 1 wrapping round to the top, one unsigned
// comparison makes the test. It needs w >= 1.
static bool inside(double q, double w) {
  std::uint64_t one = std::bit_cast<std::uint64_t>(1.0);
  return std::bit_cast<std::uint64_t>(q) - one < std::bit_cast<std::uint64_t>(w) - one;
}

void orbit(double xs, double ys, double xmin, double xmax, double ymin, double ymax, int color) {
  double dx = xmax - xmin;
  double dy = ymax - ymin;
  if (!(dx > 0)) fail_empty("Das Fenster ist leer: x-Obergrenze nicht größer als x-Untergrenze.");
  if (!(dy > 0)) fail_empty("Das Fenster ist leer: y-Obergrenze nicht größer als y-Untergrenze.");

  int driver = DETECT, mode = 0;
  initgraph(&driver, &mode, "");
  int result = graphresult();
  if (result != grOk) fail(1, grapherrormsg(result));

  double x = xs, y = ys;
  int width = getmaxx();
  int height = getmaxy();
  double w = width, h = height;  // converted once, not on every pass
  // No column lies inside a width of 0, as none inside a width of 1.
  double wmax = std::max(width, 1), hmax = std::max(height, 1);
  // The square of y; the next pass's is the square of this pass's x, which
  // the escape test has already made.
  double yy = y * y;
  while (!kbhit()) {
    // A point that is not finite can never come back into the disc.
    if (!(x * x + yy <= 1.0e6f)) {
      closegraph();
      printf("Überlauf!");
      return;
    }
    double xn = fktX(x, y);
    double yn = fktY(x, y);
    double p = w * (xn - xmin) / dx;
    double q = h * (yn - ymin) / dy;
    // Row m = height - trunc(q) lies strictly inside exactly when
    // trunc(q) does, so the same test serves both axes.
    if (inside(p, wmax) && inside(q, hmax)) {
      int l = static_cast<int>(p);
      int m = height - static_cast<int>(q);
      putpixel(l, m, color);
    }
    x = xn;
    y = yn;
    yy = yn * yn;
  }
  closegraph();
  getch();
}
