#include "display_lag.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

PassMap::PassMap(double a, double b, double xs, double ys, double xmin, double xmax, double ymin,
                 double ymax, int width, int height)
    : a_(a),
      b_(b),
      xmin_(xmin),
      dx_(xmax - xmin),
      ymin_(ymin),
      dy_(ymax - ymin),
      width_(width),
      height_(height),
      x_(xs),
      y_(ys),
      first_(std::size_t(width) * std::size_t(height), kNotYet) {}

// As the loop does it: the escape test first, then the map, then the
// pixel, with the largest column and row numbers as the scale. Built with
// -ffp-contract=off like the program, so every pass comes out bit for bit
// the same.
void PassMap::extend_to(std::uint64_t passes) {
  if (passes >= kNotYet) throw std::length_error("too many passes for the map");
  const int w = width_ - 1, h = height_ - 1;
  double x = x_, y = y_;
  std::uint32_t* first = first_.data();
  for (std::uint64_t k = done_; k < passes && !escaped_; ++k) {
    if (!(x * x + y * y <= 1.0e6)) {
      escaped_ = true;
      break;
    }
    double xn = (std::fabs(x) - b_ * y) + a_;
    double yn = x;
    double p = w * (xn - xmin_) / dx_;
    double q = h * (yn - ymin_) / dy_;
    if (p >= 1.0 && p < w && q >= 1.0 && q < h) {
      int l = static_cast<int>(p);
      int m = h - static_cast<int>(q);
      std::uint32_t& f = first[std::size_t(m) * std::size_t(width_) + std::size_t(l)];
      if (f == kNotYet) f = static_cast<std::uint32_t>(k);
    }
    x = xn;
    y = yn;
  }
  x_ = x, y_ = y;
  done_ = std::max(done_, passes);
}

// A sample of n polls was taken after pass (n - 1) * passes_per_poll and
// before pass n * passes_per_poll, a few microseconds apart: it is put
// between the two. Samples from the first millisecond, which may still
// see the last plot's count, and samples that go back are left out.
PassClock::PassClock(const std::vector<ProgressSample>& samples, std::int64_t start,
                     long long plotting_ns, unsigned long polls, unsigned long passes_per_poll) {
  std::uint64_t total = std::uint64_t(polls > 0 ? polls - 1 : 0) * passes_per_poll;
  points_.push_back({0, 0});
  for (const ProgressSample& s : samples) {
    double ns = double(s.at - start);
    if (s.polls == 0 || s.polls >= polls || ns < 1e6 || ns <= points_.back().ns ||
        ns >= double(plotting_ns))
      continue;
    std::uint64_t pass = (s.polls - 1) * std::uint64_t(passes_per_poll) + passes_per_poll / 2;
    if (pass > points_.back().pass) points_.push_back({pass, ns});
  }
  while (points_.size() > 1 && points_.back().pass >= total) points_.pop_back();
  points_.push_back({total, double(plotting_ns)});
  steady_ns_per_pass_ = double(plotting_ns) / (double(polls) * double(passes_per_poll));
}

double PassClock::at(std::uint64_t pass) const {
  auto after = std::upper_bound(points_.begin(), points_.end(), pass,
                                [](std::uint64_t p, const Point& q) { return p < q.pass; });
  if (after == points_.end()) return points_.back().ns;
  const Point& before = *(after - 1);
  return before.ns +
         (after->ns - before.ns) * double(pass - before.pass) / double(after->pass - before.pass);
}

double PassClock::steady_error_ms() const {
  double worst = 0;
  for (const Point& p : points_)
    worst = std::max(worst, std::fabs(double(p.pass) * steady_ns_per_pass_ - p.ns));
  return worst / 1e6;
}

LagFigures display_lag(const PassMap& map, const std::vector<std::int64_t>& first_shown,
                       std::int64_t start, const PassClock& clock) {
  LagFigures f;
  std::vector<std::int64_t> lags;
  const std::vector<std::uint32_t>& first = map.first_pass();
  for (std::size_t i = 0; i < first.size(); ++i) {
    bool shown = first_shown[i] != INT64_MAX;
    if (first[i] == PassMap::kNotYet || first[i] >= clock.passes()) {
      if (shown) ++f.stray;
      continue;
    }
    ++f.computed;
    if (!shown) {
      ++f.never_shown;
      continue;
    }
    lags.push_back(first_shown[i] - start - std::llround(clock.at(first[i])));
  }
  if (lags.empty()) return f;
  std::sort(lags.begin(), lags.end());
  auto at = [&](double p) {
    std::size_t rank = std::size_t(std::ceil(p * double(lags.size())));
    return double(lags[std::min(lags.size() - 1, rank > 0 ? rank - 1 : 0)]) / 1e6;
  };
  f.p50_ms = at(0.50);
  f.p99_ms = at(0.99);
  f.max_ms = double(lags.back()) / 1e6;
  f.min_ms = double(lags.front()) / 1e6;
  return f;
}
