// The plotting loop against its physical floor, and the program's response
// times, measured side by side in one run.
//
// (a) the bare chain: the map's dependent recurrence alone;
// (b) the real loop: orbit() with the real kbhit, putpixel, canvas and live
//     presentation, writing to a pseudo-terminal that a reader drains.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bgi/session.h"
#include "fake_terminal.h"
#include "orbit.h"

extern double a, b;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Orbit {
  const char* name;
  double a, b, xs, ys, xmin, xmax, ymin, ymax;
};

const Orbit kOrbits[] = {
    {"a=1,b=1 (-0.1,0)", 1, 1, -0.1, 0, -3, 8, -3, 8},
    {"a=0.5,b=1 (0.3,0.2)", 0.5, 1, 0.3, 0.2, -3, 8, -3, 8},
    {"outside the window", 1, 1, -0.1, 0, 20, 30, 20, 30},
};

struct Surface {
  int width, height;
};
const Surface kSurfaces[] = {{640, 480}, {1920, 1080}, {3840, 2160}};

const char* profile_name(Profile p) {
  return p == Profile::kitty ? "kitty" : p == Profile::sixel ? "sixel" : "braille";
}

// The terminal grid that gives a driver exactly this surface.
void configure_for(FakeTerminal& t, const Surface& s, Profile p) {
  if (p == Profile::cells) {
    t.configure(s.width / 2, s.height / 4, 0, 0, p);  // braille: 2 x 4 pixels a cell
  } else {
    int rows = s.height / 20 + (p == Profile::sixel ? 1 : 0);  // sixel leaves the last row
    t.configure(s.width / 10, rows, 10, 20, p);
  }
}

// One plot of one case, with the chain timed just before it: the machine
// may be shared, and its speed drifts.
struct Result {
  double chain_ns = 0, loop_ns = 0, presenting = 0, encoding = 0;
  unsigned long frames = 0;
  unsigned long long bytes = 0;
  double ratio() const { return loop_ns / chain_ns; }
};
std::map<std::string, std::vector<Result>> results;
std::chrono::milliseconds plot_time = 1000ms;
long chain_passes = 1 << 26;
int repeats = 3;
FakeTerminal* terminal = nullptr;

double chain_ns(const Orbit& o) {
  a = o.a, b = o.b;
  double x = o.xs, y = o.ys;
  Clock::time_point begin = Clock::now();
  for (long i = 0; i < chain_passes; ++i) {
    double xn = fktX(x, y);
    y = fktY(x, y);
    x = xn;
  }
  benchmark::DoNotOptimize(x);
  benchmark::DoNotOptimize(y);
  return double((Clock::now() - begin).count()) / double(chain_passes);
}

void chain(benchmark::State& state, const Orbit& o) {
  for (auto _ : state) state.counters["ns_per_pass"] = chain_ns(o);
}

void plot(benchmark::State& state, const Orbit& o, Surface s, Profile p) {
  std::vector<Result>& runs = results[std::string(o.name) + " | " + std::to_string(s.width) + "x" +
                                      std::to_string(s.height) + " | " + profile_name(p)];
  for (auto _ : state) {
    state.PauseTiming();
    Result r;
    r.chain_ns = chain_ns(o);
    configure_for(*terminal, s, p);
    terminal->press_key_after(plot_time);
    state.ResumeTiming();
    orbit(o.xs, o.ys, o.xmin, o.xmax, o.ymin, o.ymax, 1);
    const bgi::PlotStatistics& stats = bgi::plot_statistics();
    double passes = double(stats.polls) * double(stats.passes_per_poll);
    r.loop_ns = double(stats.plotting_ns) / passes;
    r.presenting = double(stats.presenting_ns) / double(stats.plotting_ns);
    r.encoding = double(stats.encoding_ns) / double(stats.plotting_ns);
    r.frames = stats.frames;
    r.bytes = stats.bytes;
    runs.push_back(r);
    state.counters["ns_per_pass"] = r.loop_ns;
    state.counters["presenting_%"] = 100 * r.presenting;
  }
}

// The run with the median ratio, so that one disturbed run moves nothing.
Result median_run(std::vector<Result> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Result& x, const Result& y) { return x.ratio() < y.ratio(); });
  return runs[runs.size() / 2];
}

// --- response times of the real binary ---------------------------------

struct Response {
  double enter_to_graphics_ms = -1, key_to_text_ms = -1;
  long peak_rss_kb = 0;
};

bool wait_seen(FakeTerminal& t, Clock::time_point& when, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (t.seen(when)) return true;
    std::this_thread::sleep_for(100us);
  }
  return false;
}

Response respond(const char* binary, Surface s, Profile p) {
  Response r;
  FakeTerminal t(false);
  configure_for(t, s, p);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(ptsname(t.master()), O_RDWR);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execl(binary, binary, nullptr);
    _exit(127);
  }
  t.watch_for("y-Obergrenze: ");
  Clock::time_point when;
  ssize_t ignored = write(t.master(), "1\n1\n-0.1\n0\n-3\n8\n-3\n8", 21);
  if (wait_seen(t, when, 5s)) {
    std::this_thread::sleep_for(50ms);
    t.watch_for("\x1b[?1049h");
    Clock::time_point enter = Clock::now();
    ignored = write(t.master(), "\n", 1);
    if (wait_seen(t, when, 5s)) r.enter_to_graphics_ms = double((when - enter).count()) / 1e6;
    std::this_thread::sleep_for(300ms);
    t.watch_for("\x1b[?1049l");
    Clock::time_point key = Clock::now();
    ignored = write(t.master(), "q", 1);
    if (wait_seen(t, when, 5s)) r.key_to_text_ms = double((when - key).count()) / 1e6;
  }
  (void)ignored;
  int status = 0;
  rusage usage{};
  std::this_thread::sleep_for(100ms);
  kill(pid, SIGKILL);
  wait4(pid, &status, 0, &usage);
  r.peak_rss_kb = usage.ru_maxrss;
  return r;
}

void report(const char* binary) {
  // present %: the loop's own time spent on frames; encode %: the encoder
  // thread's, beside it.
  std::printf("\n%-22s %-10s %-8s %10s %10s %7s %10s %9s %8s %12s\n", "orbit", "surface", "driver",
              "chain ns", "loop ns", "ratio", "present %", "encode %", "frames", "bytes");
  double worst = 0;
  for (const auto& [name, runs] : results) {
    if (runs.empty()) continue;
    Result r = median_run(runs);
    std::string orbit_name = name.substr(0, name.find(" | "));
    std::string rest = name.substr(name.find(" | ") + 3);
    std::string surface = rest.substr(0, rest.find(" | "));
    std::string driver = rest.substr(rest.find(" | ") + 3);
    worst = std::max(worst, r.ratio());
    std::printf("%-22s %-10s %-8s %10.2f %10.2f %7.2f %10.2f %9.2f %8lu %12llu\n",
                orbit_name.c_str(), surface.c_str(), driver.c_str(), r.chain_ns, r.loop_ns,
                r.ratio(), 100 * r.presenting, 100 * r.encoding, r.frames, r.bytes);
  }
  std::printf("\nresponse of %s:\n", binary);
  for (Profile p : {Profile::kitty, Profile::sixel, Profile::cells}) {
    Response r = respond(binary, kSurfaces[2], p);
    std::printf(
        "  %-8s at 3840x2160: last Enter to graphics %.2f ms, key to text screen %.2f ms, "
        "peak memory %.1f MB\n",
        profile_name(p), r.enter_to_graphics_ms, r.key_to_text_ms, double(r.peak_rss_kb) / 1024);
  }
  std::printf("\nworst ratio to chain: %.2f\n", worst);
}

int run(int argc, char** argv) {
  bool brief = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--brief") == 0)
      brief = true;
    else if (std::strncmp(argv[i], "--plot-ms=", 10) == 0)
      plot_time = std::chrono::milliseconds(std::atol(argv[i] + 10));
    else
      args.push_back(argv[i]);
  }
  if (brief) {
    plot_time = 100ms;
    chain_passes = 1 << 22;
    repeats = 1;
  }
  int count = int(args.size());
  // Closing our own terminal at the end would hang us up.
  std::signal(SIGHUP, SIG_IGN);
  FakeTerminal controlling(true);
  terminal = &controlling;
  setenv("TERM", "xterm-256color", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  for (const Orbit& o : kOrbits)
    benchmark::RegisterBenchmark((std::string("chain/") + o.name).c_str(),
                                 [&o](benchmark::State& s) { chain(s, o); })
        ->Iterations(brief ? 1 : 5)
        ->Unit(benchmark::kMillisecond);
  for (const Orbit& o : kOrbits)
    for (const Surface& s : kSurfaces)
      for (Profile p : {Profile::kitty, Profile::sixel, Profile::cells})
        benchmark::RegisterBenchmark(
            (std::string("loop/") + o.name + "/" + std::to_string(s.width) + "x" +
             std::to_string(s.height) + "/" + profile_name(p))
                .c_str(),
            [&o, s, p](benchmark::State& st) { plot(st, o, s, p); })
            ->Iterations(repeats)
            ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  terminal = nullptr;
  report(KRINGELBOLD_BINARY);
  std::fflush(stdout);
  return 0;
}

}  // namespace

// The loop needs a controlling terminal of its own: the work runs in a
// child that starts a new session and takes the pseudo-terminal.
int main(int argc, char** argv) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    std::exit(run(argc, argv));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) std::fprintf(stderr, "benchmark ended by signal %d\n", WTERMSIG(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
