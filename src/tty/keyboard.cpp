/*
 * Sorts terminal input into keystrokes and replies. Bytes from either entry point join pending_,
 * from which whole keys move to keys_ while replies are counted and dropped. An owed answer split
 * by a key is held apart in interrupted_ until its rest comes or a gap ends it. The DA1 count
 * decides what is still owed, and so how later bytes are read.
 */
#include "tty/keyboard.h"

#include <algorithm>
#include <utility>

namespace bgi {

Keyboard& keyboard() {
  static Keyboard k;
  return k;
}

bool Keyboard::take_input(Terminal& terminal) {
  std::string fresh;
  bool alive = terminal.read_available(fresh);
  arrive(fresh, Clock::now());
  return alive;
}

void Keyboard::add(std::string_view bytes, Clock::time_point arrived) {
  arrive(bytes, arrived);
}

void Keyboard::expect_answers(const Owed& kinds) {
  // The limit is the DA1 total expected now, so that total must be set before this call; max keeps
  // an earlier, higher limit.
  if (kinds.control_sequences)
    control_sequences_until_ = std::max(control_sequences_until_, device_attributes_due_);
  if (kinds.strings) strings_until_ = std::max(strings_until_, device_attributes_due_);
}

std::optional<Owed> Keyboard::owed() const {
  if (!replies_owed()) return std::nullopt;
  return Owed{true, device_attributes_seen_ < control_sequences_until_,
              device_attributes_seen_ < strings_until_};
}

void Keyboard::arrive(std::string_view bytes, Clock::time_point arrived) {
  if (!bytes.empty()) last_arrival_ = arrived;
  if (!interrupted_.empty() && arrived - interrupted_last_byte_ >= kReplyGap)
    interrupted_.clear();  // its rest is not coming
  pending_ += interrupted_.empty() ? std::string(bytes) : continue_interrupted(bytes, arrived);
  sort_input(arrived);
}

// Answers do not nest, so each byte that can come next in the interrupted
// answer is its rest; the others are keys, in order.
std::string Keyboard::continue_interrupted(std::string_view bytes, Clock::time_point now) {
  std::string others;
  for (char c : bytes) {
    if (interrupted_.empty()) {
      others += c;
      continue;
    }
    // Tries the byte as the answer's next. After ESC [ ? 6, a '2' leaves it incomplete and is
    // kept, 'c' completes it, and 'x' goes to the keys.
    std::string longer = interrupted_ + c;
    Token t = next_token(longer, true, owed());
    bool whole = t.kind == TokenKind::reply && t.length == longer.size();
    if (t.kind != TokenKind::incomplete && !whole) {
      others += c;
      continue;
    }
    interrupted_ = std::move(longer);
    interrupted_last_byte_ = now;
    if (whole) take_reply(std::exchange(interrupted_, {}));
  }
  return others;
}

// Replies may sit between keys; the keys are kept in their order.
void Keyboard::sort_input(Clock::time_point now) {
  std::size_t i = 0;
  while (i < pending_.size()) {
    std::string_view rest = std::string_view(pending_).substr(i);
    // Asks owed() afresh for each token, since a DA1 answer just taken may have changed it.
    Token t = next_token(rest, true, owed());
    if (t.kind == TokenKind::incomplete) break;
    if (t.kind == TokenKind::key) keys_.emplace_back(rest.substr(0, t.length));
    if (t.kind == TokenKind::reply) take_reply(rest.substr(0, t.length));
    if (t.kind == TokenKind::interrupted) {
      interrupted_ = rest.substr(0, t.length);
      interrupted_last_byte_ = now;
      // From ESC [ ? 6 x 2 c, the first four bytes are set aside, "2c" completes the answer and
      // only "x" is left to sort.
      std::string after = continue_interrupted(rest.substr(t.length), now);
      pending_.replace(i + t.length, std::string::npos, after);
    }
    i += t.length;
    partial_since_.reset();  // the front is new
  }
  pending_.erase(0, i);
  // Later bytes of the same partial sequence do not restart its time.
  if (!pending_.empty() && !partial_since_) partial_since_ = now;
}

void Keyboard::take_reply(std::string_view reply) {
  if (collecting_) collected_.emplace_back(reply);
  if (!is_device_attributes(reply)) return;
  ++device_attributes_seen_;
}

bool Keyboard::key_waiting(Clock::time_point now) {
  sort_input(now);  // what is owed may have changed since the input came
  if (!keys_.empty()) return true;
  if (pending_.empty()) return false;
  std::optional<Owed> may_come = owed();
  // Before the rest of an interrupted answer no other answer can begin.
  if (!may_come || !interrupted_.empty() || !may_become_reply(pending_, *may_come))
    return now - *partial_since_ >= kSequenceWait;
  // A partial begun at 0 ms whose last byte came at 900 ms counts as a key at 1300 ms; if bytes
  // keep coming, at 5000 ms.
  Clock::time_point last_byte = std::max(last_arrival_, *partial_since_);
  return now - last_byte >= kReplyGap || now - *partial_since_ >= kReplyWait;
}

std::vector<std::string> Keyboard::take_collected_replies() {
  collecting_ = false;
  return std::exchange(collected_, {});
}

int Keyboard::take_key(bool complete_now) {
  std::string key;
  if (!keys_.empty()) {
    key = std::move(keys_.front());
    keys_.pop_front();
  } else if (complete_now && !pending_.empty()) {
    key = pending_.substr(0, next_token(pending_, false, owed()).length);
    pending_.erase(0, key.size());
    // What is left in pending_ gets its own waiting time at the next sort.
    partial_since_.reset();
  }
  // Unsigned, so that a byte such as 0xC3 gives 195 and cannot be mistaken for -1.
  return key.empty() ? -1 : static_cast<unsigned char>(key[0]);
}

}  // namespace bgi
