// Preloaded into the program under test: the terminal refuses some changes
// of its modes, as a terminal may refuse any. REFUSE_MODES says which:
//   cooked     going back to line-by-line input, every time;
//   raw_again  raw mode after the first time (after a stop, say).
// Every other change of modes goes through.

#include <dlfcn.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool refused(const termios& mode) {
  static const char* const which = std::getenv("REFUSE_MODES");
  static int raw_taken = 0;
  if (which == nullptr) return false;
  bool cooked = (mode.c_lflag & ICANON) != 0;
  if (std::strcmp(which, "cooked") == 0) return cooked;
  if (std::strcmp(which, "raw_again") == 0) return !cooked && raw_taken++ > 0;
  return false;
}

}  // namespace

extern "C" int tcsetattr(int fd, int action, const termios* mode) {
  if (refused(*mode)) {
    errno = EIO;
    return -1;
  }
  using Real = int (*)(int, int, const termios*);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
  return real(fd, action, mode);
}
