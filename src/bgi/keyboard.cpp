#include "bgi/keyboard.h"

#include "bgi/keys.h"

namespace bgi {

Keyboard& keyboard() {
  static Keyboard k;
  return k;
}

bool Keyboard::take_input(Terminal& terminal) {
  bool alive = terminal.read_available(input_);
  drop_replies();
  return alive;
}

void Keyboard::drop_replies() {
  // Replies may sit between keys; keep the keys in their order.
  std::string kept;
  std::size_t i = 0;
  while (i < input_.size()) {
    Token t = next_token(std::string_view(input_).substr(i), true);
    if (t.kind == TokenKind::incomplete) break;
    if (t.kind == TokenKind::key) kept.append(input_, i, t.length);
    if (t.kind == TokenKind::reply &&
        is_device_attributes(std::string_view(input_).substr(i, t.length)))
      ++device_attributes_seen_;
    i += t.length;
  }
  kept.append(input_, i, std::string::npos);
  input_.swap(kept);
}

bool Keyboard::key_waiting(Clock::time_point now) {
  if (input_.empty()) return false;
  if (next_token(input_, true).kind == TokenKind::key) {
    partial_since_.reset();
    return true;
  }
  if (!partial_since_) partial_since_ = now;
  return now - *partial_since_ >= kSequenceWait;
}

int Keyboard::take_key(bool complete_now) {
  if (input_.empty()) return -1;
  Token t = next_token(input_, !complete_now);
  if (t.kind == TokenKind::incomplete) return -1;
  int first = static_cast<unsigned char>(input_[0]);
  input_.erase(0, t.length);
  partial_since_.reset();
  return first;
}

}  // namespace bgi
