#include "text/dialogue.h"

namespace bgi {

namespace {

// Enough to recognise what was typed, short enough for one line.
constexpr std::size_t kShownCharacters = 6;

bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Characters that show as themselves on a terminal: not controls (C0, DEL,
// C1), not the invisible ones that reorder or hide text (general
// punctuation's format characters, specials, a byte order mark), not a
// malformed byte.
bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c >= 0x2000 && c <= 0x206F) return c >= 0x2010 && c <= 0x2027;
  return c != 0xFEFF && !(c >= 0xFFF0 && c <= 0xFFFF) && c <= 0x10FFFF;
}

// The next character of input in `charset`, advancing i.
char32_t next_character(std::string_view bytes, std::size_t& i, Charset charset) {
  if (charset == Charset::utf8) return next_code_point(bytes, i);
  unsigned char byte = static_cast<unsigned char>(bytes[i++]);
  return charset == Charset::latin1 || byte < 0x80 ? byte : U'\uFFFD';
}

// What stands at the start of `bytes` up to the next white space, in
// UTF-8, at most kShownCharacters of it.
std::string shown(std::string_view bytes, Charset charset) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes.size() && !is_space(static_cast<unsigned char>(bytes[i]));) {
    if (count++ == kShownCharacters) return out + "…";
    char32_t c = next_character(bytes, i, charset);
    append_utf8(out, printable(c) ? c : U'?');
  }
  return out;
}

std::string question_of(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == ':')) line.pop_back();
  return line;
}

}  // namespace

void Dialogue::wrote(std::string_view text) {
  std::size_t end = text.rfind('\n');
  if (end == std::string_view::npos)
    line_ += text;
  else
    line_ = text.substr(end + 1);
}

ReadResult Dialogue::read(ByteSource& in, double& value, Charset charset) {
  std::string question = question_of(std::move(line_));
  line_.clear();
  ReadResult result = read_number(in, value);
  if (stop_ || ended_at_) return result;
  std::string_view next = in.buffered();
  switch (result) {
    case ReadResult::number:
      cut_.reset();
      if (!next.empty() && !is_space(static_cast<unsigned char>(next[0])))
        cut_ = Stop{question, shown(next, charset)};
      break;
    case ReadResult::no_number:
      // Right after a number, the answer it cut short is the one at fault.
      stop_ = cut_ ? *cut_ : Stop{question, shown(next, charset)};
      break;
    case ReadResult::end_of_input:
      ended_at_ = question;
      break;
  }
  return result;
}

std::string Dialogue::fault() const {
  // Short enough for a line of 80 columns with the program's name.
  if (ended_at_) return "keine Antwort auf »" + *ended_at_ + "«: Eingabe zu Ende.";
  const std::optional<Stop>& stop = stop_ ? stop_ : cut_;
  if (!stop) return "";
  return "»" + stop->text + "« bei »" + stop->question + "«: keine Zahl; 0.5 statt 0,5.";
}

}  // namespace bgi
