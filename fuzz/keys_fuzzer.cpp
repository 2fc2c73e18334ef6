// The keystroke decoder on any bytes, fed as they might arrive: in pieces,
// with more to come. Each key it takes is whole, and no byte is lost or
// taken twice.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bgi/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 7 + 1;  // how many bytes arrive at a time
  std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string pending;
  std::size_t taken = 0;
  for (std::size_t fed = 0; fed < all.size() || !pending.empty();) {
    if (fed < all.size()) {
      std::size_t n = std::min(piece, all.size() - fed);
      pending.append(all.substr(fed, n));
      fed += n;
    }
    bool more = fed < all.size();
    for (;;) {
      bgi::Token t = bgi::next_token(pending, more);
      if (t.kind == bgi::TokenKind::incomplete) {
        if (!more && !pending.empty()) std::abort();  // the end of input completes everything
        break;
      }
      if (t.length == 0 || t.length > pending.size()) std::abort();
      taken += t.length;
      pending.erase(0, t.length);
      if (pending.empty()) break;
    }
  }
  if (taken != all.size()) std::abort();
  return 0;
}
