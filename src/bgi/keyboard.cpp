/*
 * Keeps the terminal's input as one byte string and splits it with next_token(). New bytes, from
 * take_input() or add(), go through drop_replies() at once, so finished replies are out before
 * key_waiting() and take_key() look at the front. partial_since_ times an unfinished sequence
 * there and is reset when the front changes.
 */
#include "bgi/keyboard.h"

#include <algorithm>
#include <utility>

#include "bgi/keys.h"

namespace bgi {

Keyboard& keyboard() {
  static Keyboard k;
  return k;
}

bool Keyboard::take_input(Terminal& terminal) {
  std::size_t before = input_.size();
  bool alive = terminal.read_available(input_);
  if (input_.size() != before) last_arrival_ = Clock::now();
  drop_replies();
  return alive;
}

void Keyboard::add(std::string_view bytes, Clock::time_point arrived) {
  input_.append(bytes);
  if (!bytes.empty()) last_arrival_ = arrived;
  drop_replies();
}

void Keyboard::drop_replies() {
  // Replies may sit between keys; keep the keys in their order.
  std::string kept;
  std::size_t i = 0;
  while (i < input_.size()) {
    Token t = next_token(std::string_view(input_).substr(i), true);
    if (t.kind == TokenKind::incomplete) break;
    if (t.kind == TokenKind::key) kept.append(input_, i, t.length);
    if (t.kind == TokenKind::reply)
      count_device_attributes(std::string_view(input_).substr(i, t.length));
    if (t.kind == TokenKind::reply && collecting_) collected_.push_back(input_.substr(i, t.length));
    if (t.kind == TokenKind::reply && kept.empty()) partial_since_.reset();  // the front is new
    i += t.length;
  }
  // An unfinished sequence stays at the end, to be joined by the bytes that arrive next.
  kept.append(input_, i, std::string::npos);
  input_.swap(kept);
}

void Keyboard::count_device_attributes(std::string_view reply) {
  if (!is_device_attributes(reply)) return;
  ++device_attributes_seen_;
  if (lists_sixel(reply)) ++sixel_device_attributes_seen_;
}

bool Keyboard::key_waiting(Clock::time_point now) {
  if (input_.empty()) return false;
  if (next_token(input_, true).kind == TokenKind::key) {
    partial_since_.reset();
    return true;
  }
  if (!partial_since_) partial_since_ = now;
  // With no answer owed, a lone Escape counts as a key after 50 ms. While one is owed and these
  // bytes could begin it, the wait ends after 400 ms without a new byte, or 5 s in all.
  if (!replies_owed() || !may_become_reply(input_)) return now - *partial_since_ >= kSequenceWait;
  Clock::time_point last_byte = std::max(last_arrival_, *partial_since_);
  return now - last_byte >= kReplyGap || now - *partial_since_ >= kReplyWait;
}

std::vector<std::string> Keyboard::take_collected_replies() {
  collecting_ = false;
  return std::exchange(collected_, {});
}

int Keyboard::take_key(bool complete_now) {
  if (input_.empty()) return -1;
  Token t = next_token(input_, !complete_now);
  if (t.kind == TokenKind::incomplete) return -1;
  // Read as unsigned char, so that byte 255 gives 255 and not the -1 that means no key.
  int first = static_cast<unsigned char>(input_[0]);
  input_.erase(0, t.length);
  partial_since_.reset();
  return first;
}

}  // namespace bgi
