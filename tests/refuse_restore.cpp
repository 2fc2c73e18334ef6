// Preloaded into the program under test: the terminal refuses to go back
// to line-by-line input, as a terminal may refuse any change of its modes.
// Every other change of modes goes through.

#include <dlfcn.h>
#include <termios.h>

#include <cerrno>

extern "C" int tcsetattr(int fd, int action, const termios* mode) {
  if ((mode->c_lflag & ICANON) != 0) {
    errno = EIO;
    return -1;
  }
  using Real = int (*)(int, int, const termios*);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
  return real(fd, action, mode);
}
