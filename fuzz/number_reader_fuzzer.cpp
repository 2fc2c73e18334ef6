// The "%lf" reader on any bytes: it must end, consume only a prefix, read
// that prefix as the C library reads it, and leave the value alone when it
// reads no number.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/number_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bgi::TextSource in(text);
  for (;;) {
    double value = 12345.0;
    std::size_t before = in.rest().size();
    bgi::ReadResult r = bgi::read_number(in, value);
    if (in.rest().size() > before) std::abort();
    if (r != bgi::ReadResult::number) {
      if (value != 12345.0) std::abort();
      if (r == bgi::ReadResult::end_of_input && !in.rest().empty()) std::abort();
      return 0;
    }
    if (in.rest().size() == before) std::abort();  // a number takes at least one byte
    std::string taken(text.substr(text.size() - before, before - in.rest().size()));
    double expected = std::strtod(taken.c_str(), nullptr);
    bool same = std::isnan(value) ? std::isnan(expected) : value == expected;
    if (!same || std::signbit(value) != std::signbit(expected)) std::abort();
  }
}
