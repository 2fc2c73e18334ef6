// The keystroke decoder on any bytes, fed as they might arrive: in pieces,
// with more to come, with some answers owed or none known. Each key it
// takes is whole, and no byte is lost or taken twice; an answer is only
// found interrupted where answers are owed, with the byte that broke it
// after it. Then the keyboard on the same bytes, which must take every key
// it says is waiting.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tty/keyboard.h"
#include "tty/keys.h"

namespace {

// Nothing known, or one of the eight sets of kinds owed.
std::optional<bgi::Owed> owed_from(unsigned choice) {
  if (choice % 9 == 0) return std::nullopt;
  unsigned bits = choice % 9 - 1;
  return bgi::Owed{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

void split(std::string_view all, std::size_t piece, const std::optional<bgi::Owed>& owed) {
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
      bgi::Token t = bgi::next_token(pending, more, owed);
      if (t.kind == bgi::TokenKind::incomplete) {
        if (!more && !pending.empty()) std::abort();  // the end of input completes everything
        break;
      }
      if (t.length == 0 || t.length > pending.size()) std::abort();
      if (t.kind == bgi::TokenKind::interrupted && (!owed || t.length >= pending.size()))
        std::abort();
      taken += t.length;
      pending.erase(0, t.length);
      if (pending.empty()) break;
    }
  }
  if (taken != all.size()) std::abort();
}

void type_into_keyboard(std::string_view all, std::size_t piece, unsigned owed_rounds) {
  bgi::Keyboard k;
  k.expect_device_attributes(owed_rounds % 4);
  if (owed_rounds & 4) k.expect_answers(bgi::kEveryAnswer);
  bgi::Clock::time_point now{};
  for (std::size_t fed = 0; fed < all.size(); fed += piece) {
    k.add(all.substr(fed, piece), now);
    now += std::chrono::milliseconds(30);
    while (k.key_waiting(now))
      if (k.take_key(true) < 0) std::abort();  // said waiting, but none to take
  }
  now += std::chrono::seconds(10);
  while (k.key_waiting(now))
    if (k.take_key(true) < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 7 + 1;  // how many bytes arrive at a time
  std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  split(all, piece, owed_from(data[0] / 7));
  type_into_keyboard(all, piece, data[0] / 7);
  return 0;
}
