// Small values that tests of several kinds share.
#pragma once

#include <limits>
#include <string>

#include "detection/detect.h"

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A terminal's answer to the detection's kitty graphics query: it speaks
// the protocol.
inline const std::string kKittyOk = "\x1b_Gi=" + std::to_string(bgi::kKittyQueryId) + ";OK\x1b\\";
