// The control sequences the program sends to the terminal, each spelled
// out once. The detection's queries stand with the parsing of their
// answers in detect.cpp, the image formats' own syntax in kitty.cpp and
// sixel.cpp.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "text/text_out.h"

namespace bgi {

// CSI: a control sequence's parameters and final byte follow.
inline constexpr std::string_view kCsi = "\x1b[";

// SGR 0: attributes and colours back to the terminal's defaults.
inline constexpr std::string_view kResetAttributes = "\x1b[0m";

// Default attributes on background colour 0, then the whole screen erased:
// erasing fills with the current background, so the screen is blank in the
// terminal's own colour 0.
inline constexpr std::string_view kClearToBlack = "\x1b[0;40m\x1b[2J";

// The cursor to the top left cell, then the whole screen erased.
inline constexpr std::string_view kHomeAndClear = "\x1b[H\x1b[2J";

// EL 0: the rest of the cursor's line erased.
inline constexpr std::string_view kEraseLineRight = "\x1b[K";

// Blanks a text screen of `rows` x `columns` so that what it showed goes
// into the terminal's scrollback rather than being erased: the cursor to
// the start of a clean line below the text (line_start), so many line
// feeds that the lines above it scroll off the top, then kHomeAndClear.
// Lines below the cursor are erased, as is all where the size is unknown.
inline std::string clear_into_scrollback(int rows, int columns) {
  std::string out;
  if (columns > 0) out += line_start(columns) + std::string(kEraseLineRight);
  if (rows > 1) out.append(static_cast<std::size_t>(rows - 1), '\n');
  return out + std::string(kHomeAndClear);
}

// ECH: the cell under the cursor erased, the cursor left where it is.
inline constexpr std::string_view kEraseCharacter = "\x1b[X";

inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

// Onto the alternate screen, saving the text screen's cursor and colours;
// and back, restoring them. The text screen keeps what it showed.
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";

// Device Attributes (DA1): every terminal answers it, in order with the
// queries before it, so its answer proves those have been read.
inline constexpr std::string_view kDeviceAttributesQuery = "\x1b[c";

// ST, the end of an APC or DCS string (a kitty command, a sixel image).
inline constexpr std::string_view kStringTerminator = "\x1b\\";

// APC G: a kitty graphics command follows, up to ST.
inline constexpr std::string_view kKittyCommand = "\x1b_G";

// Ends whatever string or sequence the terminal was in the middle of: CAN
// aborts it, and ST closes a string for terminals that ignore CAN there.
inline constexpr std::string_view kCancel = "\x18\x1b\\";

// CUP: the cursor to a cell, counted from 0 (the sequence counts from 1).
inline std::string cursor_to(unsigned row, unsigned column) {
  return std::string(kCsi) + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
}

// Several sequences as one constant, for writes that must go out together
// (the signal handler writes these too). More than fits is a compile error.
class Joined {
 public:
  constexpr Joined(std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts)
      for (char c : part) bytes_[size_++] = c;
  }
  constexpr operator std::string_view() const { return {bytes_, size_}; }

 private:
  char bytes_[32]{};
  std::size_t size_ = 0;
};

// Graphics mode's screen: the alternate screen, the cursor hidden.
inline constexpr Joined kTakeScreen{kEnterAlternateScreen, kHideCursor};

// The same from either screen. Entering the alternate screen while on it
// would save the graphics screen's cursor and colours over the text
// screen's, and the end would bring those back.
inline constexpr Joined kRetakeScreen{kLeaveAlternateScreen, kEnterAlternateScreen, kHideCursor};

// Giving the terminal back is two writes around restoring its modes: first,
// still on the alternate screen, attributes reset and the cursor shown;
// then off the alternate screen, the text screen blank with the cursor at
// the top left.
inline constexpr Joined kBeforeModes{kResetAttributes, kShowCursor};
inline constexpr Joined kAfterModes{kLeaveAlternateScreen, kHomeAndClear};

}  // namespace bgi
