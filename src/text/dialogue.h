// The dialogue's reads and the questions they answer, for telling the user
// which answer could not be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/charset.h"
#include "text/number_reader.h"

namespace bgi {

class Dialogue {
 public:
  // Text written for the user. The last line of what is written before a
  // read is that read's question, without its colon and trailing blanks.
  void wrote(std::string_view text);

  // Reads a number as read_number does and notes the first answer that
  // was not one: a read that found no number, or whose number ran into a
  // character that is no white space ("0,5": the comma) and whose next
  // read found none there or never came. Input in `charset`.
  ReadResult read(ByteSource& in, double& value, Charset charset);

  // That answer as a German sentence in UTF-8: its question, what stood
  // there (a few characters, anything not printable shown as '?') and the
  // remedy, a decimal point; or the question at which the input ended.
  // Empty while every answer was read whole.
  std::string fault() const;

 private:
  struct Stop {
    std::string question;
    std::string text;  // what stood there, printable
  };
  std::string line_;                     // the last line written so far
  std::optional<Stop> cut_;              // the last read's number ran into this
  std::optional<Stop> stop_;             // the first answer found not to be a number
  std::optional<std::string> ended_at_;  // the question at which input ended
};

}  // namespace bgi
