/*
 * Buffers a descriptor's bytes so that peek can look any distance ahead, reading more only when
 * the buffer runs short.
 */
#include "text/stdin_source.h"

#include <unistd.h>

#include <cerrno>

namespace bgi {

bool FdSource::fill() {
  if (ended_) return false;
  // Erasing only when over half is consumed keeps the bytes moved in proportion to the input.
  if (pos_ > 4096 && pos_ * 2 > buffer_.size()) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the input for good, just as end of file does.
    ended_ = true;
    return false;
  }
}

int FdSource::peek(std::size_t ahead) {
  while (pos_ + ahead >= buffer_.size())
    if (!fill()) return -1;
  return static_cast<unsigned char>(buffer_[pos_ + ahead]);
}

void FdSource::consume(std::size_t count) {
  pos_ += count;
  if (pos_ > buffer_.size()) pos_ = buffer_.size();
}

FdSource& standard_input() {
  static FdSource source(STDIN_FILENO);
  return source;
}

}  // namespace bgi
