// When the plotting loop computed each pixel, worked out apart from it, and
// how long each then took to reach the terminal.
#pragma once

#include <cstdint>
#include <vector>

// The pass of the loop that first plots each pixel of a surface, for one
// orbit: the loop's own arithmetic done again here, pass for pass, so the
// loop itself carries no hooks. Grows on demand.
class PassMap {
 public:
  static constexpr std::uint32_t kNotYet = UINT32_MAX;

  PassMap(double a, double b, double xs, double ys, double xmin, double xmax, double ymin,
          double ymax, int width, int height);

  // Works out the passes up to `passes` (those before it), unless done.
  void extend_to(std::uint64_t passes);
  // Per pixel, row by row: the pass that first plots it, or kNotYet.
  const std::vector<std::uint32_t>& first_pass() const { return first_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  double a_, b_, xmin_, dx_, ymin_, dy_;
  int width_, height_;
  double x_, y_;
  std::uint64_t done_ = 0;
  bool escaped_ = false;
  std::vector<std::uint32_t> first_;
};

// The loop's progress seen from outside during a plot: its count of looks
// at the terminal at a moment (ns on the clock of the plot's start).
struct ProgressSample {
  std::int64_t at;
  unsigned long polls;
};

// When the loop ran each pass of a plot, in ns since its start: between
// the start, the samples of its progress and its end, at the speed it
// kept from one to the next.
class PassClock {
 public:
  // `samples` may hold some from before `start` or after the plot, which
  // ran `polls` polls of `passes_per_poll` passes in `plotting_ns`.
  PassClock(const std::vector<ProgressSample>& samples, std::int64_t start, long long plotting_ns,
            unsigned long polls, unsigned long passes_per_poll);

  double at(std::uint64_t pass) const;
  // Passes the plot ran.
  std::uint64_t passes() const { return points_.back().pass; }
  // How far, at worst, the time of a pass strays from the one a steady
  // speed over the whole plot gives it, in ms.
  double steady_error_ms() const;

 private:
  struct Point {
    std::uint64_t pass;
    double ns;
  };
  std::vector<Point> points_;
  double steady_ns_per_pass_;
};

struct LagFigures {
  std::uint64_t computed = 0;     // pixels the plot computed
  std::uint64_t never_shown = 0;  // of those, never shown
  std::uint64_t stray = 0;        // shown, though the plot never computed them
  double p50_ms = 0, p99_ms = 0, max_ms = 0, min_ms = 0;
};

// `first_shown`: per pixel, when the terminal first showed it, in ns on
// the clock of `start`, when the plot began (INT64_MAX for never).
LagFigures display_lag(const PassMap& map, const std::vector<std::int64_t>& first_shown,
                       std::int64_t start, const PassClock& clock);
