// The clock of the terminal layer: monotonic, so that deadlines and frame
// intervals do not jump with the time of day. (The signal handler keeps
// its own, async-signal-safe reading of the same clock.)
#pragma once

#include <chrono>
#include <climits>

namespace bgi {

using Clock = std::chrono::steady_clock;

// Whole milliseconds from now until `deadline`, 0 once it has passed: a
// timeout for poll().
inline int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : left.count() >= INT_MAX ? INT_MAX : int(left.count());
}

}  // namespace bgi
