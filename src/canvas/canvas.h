// The canvas putpixel draws on: its pixels, the plots the plotting loop
// has deferred, and which pixels changed since they were last shown.
// Included by the program's modules (through graphics.h), so it includes
// nothing that declares the C library's printf.
#pragma once

#include <cstddef>
#include <cstdint>

#include "canvas/change_map.h"
#include "canvas/pixels.h"
#include "canvas/plot_ring.h"

namespace bgi {

class Canvas {
 public:
  // No pixels: plots and sets are ignored.
  Canvas() = default;
  // The three parts, of one picture's size.
  Canvas(Pixels pixels, ChangeMap changes, PlotRing ring)
      : pixels_(pixels), ring_(ring), changes_(changes) {}

  // Sets one pixel to colour `color` & 15 at once. Pixels off the canvas
  // are ignored.
  void set(int x, int y, int color) {
    if (!pixels_.contains(x, y)) return;
    if (ring_.deferred_colour() != PlotRing::kNoDeferral) settle();
    set_at(pixels_.index(x, y), color & 15);
  }

  // Like set, but reads see the pixel only after the next settle(). Made
  // for pixel after pixel: `pass` should count down from call to call, as
  // kbhit's count does, though any value gives the same picture.
  void plot(int x, int y, int color, int pass) {
    int filing = ring_.filing();
    if (filing != (color & 15)) [[unlikely]] {
      if (filing != ((color & 15) | PlotRing::kFetchingAhead)) return set(x, y, color);
      pixels_.fetch(ring_.due_soon(pass));
    }
    if (!pixels_.contains(x, y)) return;
    std::uint32_t due = ring_.file(pass, pixels_.index(x, y));
    if (!pixels_.is_painted(due)) [[unlikely]]
      paint(due);
  }

  // Carries out every deferred plot.
  void settle();

  // What the pixels show, deferred plots left out; the drivers read them.
  const Pixels& pixels() const { return pixels_; }
  int at(unsigned x, unsigned y) const { return pixels_.at(x, y); }
  unsigned width() const { return pixels_.width(); }
  unsigned height() const { return pixels_.height(); }
  // How many pixels plot() and set() have changed so far.
  std::size_t plotted() const { return ring_.painted(); }

  // Which pixels changed since the drivers were last shown them.
  ChangeMap& changes() { return changes_; }
  const ChangeMap& changes() const { return changes_; }

  // Makes `to`, a canvas of the same size that was handed this canvas's
  // picture before (or is blank, as this was), show what this shows after
  // settling it, and moves the changes to `to`'s. False when there were
  // none.
  bool hand_over_picture(Canvas& to);

 private:
  // In this order, what plot() reads on every pass shares a cache line.
  // Another order has made g++ keep the plotting loop's doubles on the
  // stack, which the test plotting_loop_keeps_its_registers catches.
  Pixels pixels_;
  PlotRing ring_;
  ChangeMap changes_;

  // Out of line, like settle(): the plotting loop keeps its registers for
  // what it does on every pass.
  void set_at(std::uint32_t i, int value);
  // Paints a deferred plot's pixel in the sole colour.
  void paint(std::uint32_t i) {
    pixels_.paint(i);
    ring_.count_painted();
    changes_.mark(i);
  }
};

// The canvas putpixel draws on; empty outside graphics mode. Defined by
// the one that points it at a picture and back: graphics mode's session
// (session.cpp), or a stand-in for the program's interface in tests.
extern Canvas canvas;

}  // namespace bgi
