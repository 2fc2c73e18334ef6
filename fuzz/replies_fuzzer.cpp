// Terminal replies on any bytes: split into tokens and read as the
// detection reads them; everything must be consumed, nothing may crash.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "detection/detect.h"
#include "detection/driver_choice.h"
#include "tty/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bgi::Capabilities caps;
  std::size_t at = 0;
  while (at < input.size()) {
    bgi::Token t = bgi::next_token(input.substr(at), false);
    if (t.length == 0 || at + t.length > input.size()) std::abort();
    if (t.kind == bgi::TokenKind::reply) bgi::take_reply(input.substr(at, t.length), caps);
    at += t.length;
  }
  bgi::TerminalSize grid{80, 24, caps.text_width, caps.text_height};
  if (auto g = bgi::pixel_geometry(grid, caps)) {
    if (g->cell_width < 2 || g->cell_height < 4) std::abort();
  }
  return 0;
}
