// Standard input as a ByteSource, read a line or a pipe's chunk at a time.
#pragma once

#include <string>
#include <string_view>

#include "text/number_reader.h"

namespace bgi {

class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  // Blocks until the byte is there or the input has ended (which stays so).
  int peek(std::size_t ahead) override;
  void consume(std::size_t count) override;
  std::string_view buffered() const override { return std::string_view(buffer_).substr(pos_); }

 private:
  bool fill();
  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// The process's standard input, shared by every read of the dialogue.
FdSource& standard_input();

}  // namespace bgi
