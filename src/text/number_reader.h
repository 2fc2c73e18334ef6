// The "%lf" conversion: one decimal number from a stream of bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace bgi {

// Bytes with lookahead. peek returns the byte `ahead` places on, or -1
// past the end of the input; buffered, bytes from the next on that peek
// gives without waiting for more input (none, unless a source knows).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int peek(std::size_t ahead) = 0;
  virtual void consume(std::size_t count) = 0;
  virtual std::string_view buffered() const { return {}; }
};

enum class ReadResult { number, no_number, end_of_input };

// Skips white space, then reads an optional sign followed by INF, NAN or
// digits with at most one point among them and an optional exponent.
// Consumes exactly the number; on no_number and end_of_input only the white
// space is consumed and `value` is left as it was. Any number of digits is
// read in bounded memory and rounded correctly, also when the exponent
// cancels most of them; beyond the range of a double it becomes an
// infinity or zero of its sign.
ReadResult read_number(ByteSource& in, double& value);

// A ByteSource over a fixed text, for tests and fuzzing.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  int peek(std::size_t ahead) override;
  void consume(std::size_t count) override;
  std::string_view buffered() const override { return rest(); }
  std::string_view rest() const { return text_.substr(pos_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace bgi
