// The pixels an orbit sets, computed from the map's definition alone, for
// the tests to compare the real program's pictures with. It shares no code
// with the program: a fault there cannot hide here.
//
// Usage: reference_orbit A B X Y XMIN XMAX YMIN YMAX WIDTHxHEIGHT PASSES...
//
// The numbers are the eight answers as typed at the prompts. For each
// PASSES it writes to standard output a PBM image (P4) of WIDTH x HEIGHT:
// the pixels that the first PASSES passes set. Its comment line says how
// many passes were made (fewer when the orbit left the disc), whether it
// left it, how many pixels are set, and the passes after which half of
// them and 99 % of them were set.
//
// With KRINGELBOLD_REFERENCE_CACHE naming a folder, each answer is kept
// there and given again, so that tests that share a case compute it once.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Case {
  double a, b, x, y, xmin, xmax, ymin, ymax;
  int width, height;
};

struct Snapshot {
  long passes;
  bool escaped;
  std::vector<bool> set;
  std::vector<long> set_at;  // the pass that set each pixel, in order
};

// One pass: the current point must lie within the disc of radius 1000; the
// next point x' = |x| - b*y + a, y' = x is drawn where it falls strictly
// inside the surface, column l = trunc(w (x' - xmin) / (xmax - xmin)),
// row m = h - trunc(h (y' - ymin) / (ymax - ymin)) with w, h the largest
// column and row numbers.
std::vector<Snapshot> run(const Case& c, const std::vector<long>& wanted) {
  const double w = c.width - 1, h = c.height - 1;
  std::vector<bool> set(std::size_t(c.width) * c.height);
  std::vector<long> set_at;
  std::vector<Snapshot> out;
  double x = c.x, y = c.y;
  long pass = 0;
  bool escaped = false;
  for (long until : wanted) {
    while (!escaped && pass < until) {
      if (!(x * x + y * y <= 1000.0 * 1000.0)) {
        escaped = true;
        break;
      }
      double next_x = (std::fabs(x) - c.b * y) + c.a;
      double next_y = x;
      ++pass;
      double l = std::trunc(w * (next_x - c.xmin) / (c.xmax - c.xmin));
      double m = h - std::trunc(h * (next_y - c.ymin) / (c.ymax - c.ymin));
      if (l > 0 && l < w && m > 0 && m < h) {
        std::size_t at = std::size_t(m) * c.width + std::size_t(l);
        if (!set[at]) {
          set[at] = true;
          set_at.push_back(pass);
        }
      }
      x = next_x;
      y = next_y;
    }
    out.push_back({pass, escaped, set, set_at});
  }
  return out;
}

// The pass after which `share` of the pixels were set (0 for none).
long set_by(const std::vector<long>& set_at, double share) {
  if (set_at.empty()) return 0;
  std::size_t count = std::size_t(std::ceil(share * double(set_at.size())));
  return set_at[std::max<std::size_t>(count, 1) - 1];
}

std::string pbm(const Case& c, const Snapshot& s) {
  std::ostringstream out;
  out << "P4\n# passes=" << s.passes << " escaped=" << (s.escaped ? 1 : 0)
      << " pixels=" << s.set_at.size() << " half_set_at=" << set_by(s.set_at, 0.5)
      << " most_set_at=" << set_by(s.set_at, 0.99) << "\n"
      << c.width << ' ' << c.height << '\n';
  for (int row = 0; row < c.height; ++row) {
    for (int column = 0; column < c.width; column += 8) {
      unsigned char bits = 0;
      for (int i = 0; i < 8 && column + i < c.width; ++i)
        if (s.set[std::size_t(row) * c.width + column + i]) bits |= 0x80 >> i;
      out.put(char(bits));
    }
  }
  return out.str();
}

bool parse(int argc, char** argv, Case& c, std::vector<long>& passes) {
  if (argc < 11) return false;
  double* values[] = {&c.a, &c.b, &c.x, &c.y, &c.xmin, &c.xmax, &c.ymin, &c.ymax};
  for (int i = 0; i < 8; ++i) {
    char* end = nullptr;
    *values[i] = std::strtod(argv[1 + i], &end);
    if (end == argv[1 + i] || *end != '\0') return false;
  }
  if (std::sscanf(argv[9], "%dx%d", &c.width, &c.height) != 2 || c.width < 1 || c.height < 1 ||
      c.width > 20000 || c.height > 20000)
    return false;
  for (int i = 10; i < argc; ++i) {
    char* end = nullptr;
    long n = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || n < 0 || (!passes.empty() && n < passes.back()))
      return false;
    passes.push_back(n);
  }
  return true;
}

std::string answer(const Case& c, const std::vector<long>& passes) {
  std::string out;
  for (const Snapshot& s : run(c, passes)) out += pbm(c, s);
  return out;
}

// The answer from the cache, computed and kept there first if it is not
// yet. One lock for the folder: runs that want the same case wait for the
// first to finish rather than compute it again.
std::string cached(const char* folder, int argc, char** argv, const Case& c,
                   const std::vector<long>& passes) {
  std::string name;
  for (int i = 1; i < argc; ++i) name += std::string(i > 1 ? "_" : "") + argv[i];
  for (char& ch : name)
    if (ch == '/') ch = '%';
  std::string path = std::string(folder) + "/" + name + ".pbm";
  int lock = ::open((std::string(folder) + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    std::perror("reference_orbit: the cache's lock");
    std::exit(1);
  }
  std::ifstream kept(path, std::ios::binary);
  std::string out;
  if (kept) {
    out.assign(std::istreambuf_iterator<char>(kept), {});
  } else {
    out = answer(c, passes);
    std::string part = path + ".part";
    std::ofstream(part, std::ios::binary) << out;
    std::rename(part.c_str(), path.c_str());
  }
  ::close(lock);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Case c{};
  std::vector<long> passes;
  if (!parse(argc, argv, c, passes)) {
    std::fputs(
        "usage: reference_orbit A B X Y XMIN XMAX YMIN YMAX WIDTHxHEIGHT PASSES...\n"
        "  (PASSES in ascending order)\n",
        stderr);
    return 2;
  }
  const char* folder = std::getenv("KRINGELBOLD_REFERENCE_CACHE");
  std::string out = folder && *folder ? cached(folder, argc, argv, c, passes) : answer(c, passes);
  std::cout.write(out.data(), std::streamsize(out.size()));
  return std::cout.flush() ? 0 : 1;
}
