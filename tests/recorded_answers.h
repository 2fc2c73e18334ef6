// What terminals answer to the detection's queries, a piece a query, as
// they were seen to answer (or, for WezTerm, Ghostty, tmux and screen, as
// their documentation says), so that every table that scripts a terminal
// spells one answer one way.
#pragma once

#include <string>

#include "fixtures.h"

namespace recorded {

// Primary device attributes (DA1): what the terminal says it can do; a 4
// in the list is sixel.
inline const std::string kXtermVt340Da1 = "\x1b[?63;1;2;4;6;9;15;16;22;28c";  // xterm -ti vt340
inline const std::string kXtermDa1 = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
inline const std::string kKittyDa1 = "\x1b[?62;c";
inline const std::string kFootDa1 = "\x1b[?62;4;22c";
inline const std::string kMltermDa1 = "\x1b[?63;1;2;3;4;6;7;15;18;22;29c";
inline const std::string kKonsoleDa1 = "\x1b[?62;1;4c";
inline const std::string kAlacrittyDa1 = "\x1b[?6c";
inline const std::string kXtermjsDa1 = "\x1b[?62;4;9;22c";
inline const std::string kWeztermDa1 = "\x1b[?65;4;6;18;22c";
inline const std::string kGhosttyDa1 = "\x1b[?62;22c";
inline const std::string kVt100Da1 = "\x1b[?1;2c";  // tmux, screen, libvterm
inline const std::string kTmux34Da1 = "\x1b[?1;2;4c";
inline const std::string kSixelDa1 = "\x1b[?62;4c";  // the least a sixel terminal says

// Names and versions (XTVERSION) and secondary device attributes.
inline const std::string kXtermIdentity = "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c";
inline const std::string kKittyIdentity = "\x1bP>|kitty(0.26.5)\x1b\\\x1b[>1;4000;26c";
inline const std::string kFootIdentity = "\x1bP>|foot(1.13.1)\x1b\\\x1b[>1;11301;0c";
inline const std::string kKonsoleIdentity = "\x1b[>1;115;0c";
inline const std::string kAlacrittyIdentity = "\x1b[>0;1100;1c";
inline const std::string kWeztermIdentity = "\x1bP>|WezTerm 20240203\x1b\\\x1b[>1;277;0c";
inline const std::string kGhosttyIdentity = "\x1bP>|ghostty 1.1.3\x1b\\\x1b[>1;10;0c";
inline const std::string kTmuxSecondaryDa = "\x1b[>84;0;0c";
inline const std::string kTmuxIdentity = "\x1bP>|tmux 3.3a\x1b\\" + kTmuxSecondaryDa;
inline const std::string kTmux32Identity = "\x1bP>|tmux 3.2a\x1b\\" + kTmuxSecondaryDa;
inline const std::string kTmux34Identity = "\x1bP>|tmux 3.4\x1b\\" + kTmuxSecondaryDa;
inline const std::string kScreenIdentity = "\x1b[>83;40800;0c";

// Sizes in pixels (CSI 6 t: a cell, CSI 4 t: the text area) and the
// largest sixel picture (XTSMGRAPHICS), as those terminals gave them.
inline const std::string kCell10x20 = "\x1b[6;20;10t";  // xterm
inline const std::string kCell10x19 = "\x1b[6;19;10t";  // kitty, foot, mlterm, xterm.js
inline const std::string kCell7x14 = "\x1b[6;14;7t";    // foot with a smaller font
inline const std::string kPixels800x480 = "\x1b[4;480;800t" + kCell10x20;
inline const std::string kPixels800x456 = "\x1b[4;456;800t" + kCell10x19;
inline const std::string kLargestSixel800x480 = "\x1b[?2;0;800;480S";
inline const std::string kLargestSixel800x456 = "\x1b[?2;0;800;456S";
inline const std::string kSixelColours = "\x1b[?1;0;1024S";  // mlterm, foot

// A whole first round: tmux 3.3a as it answers for itself.
inline const std::string kTmuxRound = kTmuxIdentity + kVt100Da1;

}  // namespace recorded
