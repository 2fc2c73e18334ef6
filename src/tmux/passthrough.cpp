/*
 * Doubles each ESC between the DCS opening and the terminator: ESC [ goes in as ESC ESC [.
 */
#include "tmux/passthrough.h"

#include "tty/sequences.h"

namespace bgi {

void append_through_tmux(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() + bytes.size() / 8 + 16);
  out += "\x1bPtmux;";
  for (char c : bytes) {
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  out += kStringTerminator;
}

}  // namespace bgi
