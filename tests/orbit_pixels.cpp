// Prints the pixels that a few thousand passes of some orbits set, so that
// builds with and without optimisation can be compared byte for byte.

#include <cstdio>

#include "orbit.h"
#include "recording_surface.h"

extern double a, b;

int main() {
  struct Case {
    double a, b, xs, ys;
  };
  // b = 0.9 and b = 1.01 are where a fused multiply-add would show first.
  const Case cases[] = {{1, 1, -0.1, 0},       {0.5, 1, 0.3, 0.2},     {1, 0.9, 0.1, 0.1},
                        {1, 1.01, 0.2, -0.3},  {0.3, 1.001, 0.1, 0.2}, {0.7, 1.0003, -0.2, 0.4},
                        {-0.3, 0.7, 1.5, 2.5}, {0.1, -1.3, 0.01, 0.02}};
  for (const Case& c : cases) {
    recording::Surface& s = recording::reset();
    s.columns = 640, s.rows = 480, s.key_at_poll = 5000;
    a = c.a, b = c.b;
    orbit(c.xs, c.ys, -3, 8, -3, 8, 1);
    std::printf("a=%.17g b=%.17g from (%.17g, %.17g): %d passes, %zu pixels, %s\n", c.a, c.b, c.xs,
                c.ys, s.polls - 1, recording::drawn().size(), s.events.back().c_str());
    for (auto [x, y] : recording::drawn()) std::printf("%d %d\n", x, y);
  }
  return 0;
}
