#include "text/text_out.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "text/charset.h"

namespace bgi {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int write_text(int fd, std::string_view utf8) {
  std::string shown = to_charset(utf8, terminal_charset());
  return write_all(fd, shown) ? static_cast<int>(shown.size()) : -1;
}

void exit_with_reasons(std::initializer_list<std::string_view> reasons) {
  for (std::string_view why : reasons)
    write_text(STDERR_FILENO, "kringelbold: " + std::string(why) + "\n");
  std::_Exit(1);
}

}  // namespace bgi
