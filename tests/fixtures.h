// Small values that tests of several kinds share.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "detection/detect.h"

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A terminal's answer to the detection's kitty graphics query: it speaks
// the protocol.
inline const std::string kKittyOk = "\x1b_Gi=" + std::to_string(bgi::kKittyQueryId) + ";OK\x1b\\";

// How often `part` occurs in `s`, overlaps counted.
inline std::size_t count(std::string_view s, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}
