// The plotting loop against its physical floor, and the program's response
// times, measured side by side in one run.
//
// (a) the bare chain: the map's dependent recurrence alone;
// (b) the real loop: orbit() with the real kbhit, putpixel, canvas and live
//     presentation, writing to a pseudo-terminal that a reader drains;
// (c) display lag: how long a pixel the loop computed takes to reach a
//     terminal that reads at once, and one that reads slowly.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bgi/passes.h"
#include "display_lag.h"
#include "fake_terminal.h"
#include "orbit.h"
#include "screen_decoder.h"
#include "session/session.h"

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
    double passes = double(stats.polls) * double(bgi::kPassesPerPoll);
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

// VmHWM of a running process, in KiB; 0 when it cannot be read.
long peak_resident_kb(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  std::fclose(f);
  return kb;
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
    // From the process itself, while it plots: the rusage of a child forked
    // from this large process would count the benchmark's own pages.
    r.peak_rss_kb = peak_resident_kb(pid);
    t.watch_for("\x1b[?1049l");
    Clock::time_point key = Clock::now();
    ignored = write(t.master(), "q", 1);
    if (wait_seen(t, when, 5s)) r.key_to_text_ms = double((when - key).count()) / 1e6;
  }
  (void)ignored;
  int status = 0;
  std::this_thread::sleep_for(100ms);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return r;
}

// The figures go to standard output as Markdown tables that can be put in
// docs/performance.md as they stand; the benchmark's own progress goes to
// standard error.
void report(const char* binary) {
  std::printf(
      "\n### The plotting loop against the bare chain\n\n"
      "The run with the median ratio of %d, each plotted %lld ms. presenting: the loop's own time\n"
      "spent on frames; encoding: the encoder thread's, beside it.\n\n"
      "| orbit | surface | driver | chain ns | loop ns | × chain | presenting %% | encoding %% "
      "| frames | bytes |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n",
      repeats, static_cast<long long>(plot_time.count()));
  double worst = 0;
  // In the order the cases were run, not the names' order.
  for (const Orbit& o : kOrbits)
    for (const Surface& s : kSurfaces)
      for (Profile p : {Profile::kitty, Profile::sixel, Profile::cells}) {
        std::string surface = std::to_string(s.width) + "x" + std::to_string(s.height);
        auto runs = results.find(std::string(o.name) + " | " + surface + " | " + profile_name(p));
        if (runs == results.end() || runs->second.empty()) continue;
        Result r = median_run(runs->second);
        worst = std::max(worst, r.ratio());
        std::printf("| %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %lu | %llu |\n", o.name,
                    surface.c_str(), profile_name(p), r.chain_ns, r.loop_ns, r.ratio(),
                    100 * r.presenting, 100 * r.encoding, r.frames, r.bytes);
      }
  std::printf("\nThe worst ratio to the chain: %.2f.\n", worst);
  std::printf(
      "\n### Response and memory at a 3840×2160 surface\n\n"
      "Of %s in a pseudo-terminal; memory is its VmHWM while it plots.\n\n"
      "| driver | last Enter → first graphics byte | key → text screen | peak resident memory |\n"
      "|---|---|---|---|\n",
      std::strcmp(binary, KRINGELBOLD_BINARY) == 0 ? "this build's program" : binary);
  for (Profile p : {Profile::kitty, Profile::sixel, Profile::cells}) {
    Response r = respond(binary, kSurfaces[2], p);
    std::printf("| %s | %.2f ms | %.2f ms | %.1f MB |\n", profile_name(p), r.enter_to_graphics_ms,
                r.key_to_text_ms, double(r.peak_rss_kb) / 1024);
  }
}

// --- display lag -----------------------------------------------------------
//
// The time from a pixel being computed by the loop to the read that brought
// the bytes showing it to the terminal. The loop carries no hooks: the pass
// at which it first plots each pixel is worked out here again with the
// loop's own arithmetic (PassMap), and a pass is put at a time from the
// plot's start and the loop's measured speed. A steady speed over the
// whole plot (plotting_ns over polls * passes_per_poll) is not enough on a
// shared machine: the loop's speed was seen to wander within a plot, which
// moved late pixels by up to a few hundred milliseconds. So a thread
// notes the loop's count of polls every millisecond, and the speed is
// taken as steady only from one note to the next (PassClock); how far the
// single steady speed would have been off is shown beside the figures.
// The plot starts when the screen is erased on the alternate screen, just
// before the first pass. The reader only stamps the bytes as they come;
// they are decoded into a pixel screen after the plot.

// The chaotic orbit: its picture is 99.85 % complete after 10^8 passes.
const Orbit& kLagOrbit = kOrbits[0];

struct LagCase {
  Profile profile;
  int columns, rows, cell_width, cell_height;  // the terminal
  int width, height;                           // the surface it gives
  bool small;
};

// 80 x 24 cells (sixel leaves the last text row empty), and 3840 x 2160
// device pixels or braille dots.
const LagCase kLagCases[] = {
    {Profile::kitty, 80, 24, 10, 19, 800, 456, true},
    {Profile::sixel, 80, 24, 10, 19, 800, 437, true},
    {Profile::cells, 80, 24, 2, 4, 160, 96, true},
    {Profile::kitty, 384, 108, 10, 20, 3840, 2160, false},
    {Profile::sixel, 384, 109, 10, 20, 3840, 2160, false},
    {Profile::cells, 1920, 540, 2, 4, 3840, 2160, false},
};

struct Reader {
  const char* name;
  double bytes_per_second;  // 0: reads at once
};
const Reader kReaders[] = {{"fast", 0}, {"2 MB/s", 2e6}};

struct LagResult {
  std::string name;
  LagFigures figures;
  unsigned long frames = 0;
  unsigned long long bytes = 0;
  unsigned long images = 0, bad_images = 0;
  double start_vs_key_ms = 0;  // the start against the one the key gives
  double speed_error_ms = 0;   // a steady speed's pass times against the sampled ones
  bool started = false;        // the screen was seen erased
};
std::vector<LagResult> lag_results;
std::chrono::milliseconds lag_plot_time = 2000ms;
std::map<std::pair<int, int>, std::unique_ptr<PassMap>> pass_maps;

PassMap& pass_map(int width, int height) {
  std::unique_ptr<PassMap>& map = pass_maps[{width, height}];
  if (!map) {
    const Orbit& o = kLagOrbit;
    map = std::make_unique<PassMap>(o.a, o.b, o.xs, o.ys, o.xmin, o.xmax, o.ymin, o.ymax, width,
                                    height);
  }
  return *map;
}

std::int64_t ns_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string lag_name(const LagCase& c, const Reader& r) {
  return std::string(profile_name(c.profile)) + " | " + std::to_string(c.width) + "x" +
         std::to_string(c.height) + " | " + r.name;
}

void lag(benchmark::State& state, const LagCase& c, const Reader& reader) {
  for (auto _ : state) {
    state.PauseTiming();
    const Orbit& o = kLagOrbit;
    a = o.a, b = o.b;
    if (c.profile == Profile::cells)
      terminal->configure(c.columns, c.rows, 0, 0, c.profile);
    else
      terminal->configure(c.columns, c.rows, c.cell_width, c.cell_height, c.profile);
    terminal->limit_rate(reader.bytes_per_second);
    terminal->start_recording();
    terminal->press_key_after(lag_plot_time);
    // The loop's own count of polls, a plain word its thread writes: read
    // as it happens to be (an aligned word is read whole), at no cost to
    // the loop.
    std::vector<ProgressSample> samples;
    samples.reserve(std::size_t(lag_plot_time.count()) + 5000);
    std::atomic<bool> plotted{false};
    std::thread sampler([&] {
      const unsigned long* polls = &bgi::plot_statistics().polls;
      while (!plotted && samples.size() < samples.capacity()) {
        samples.push_back({ns_of(Clock::now()), __atomic_load_n(polls, __ATOMIC_RELAXED)});
        std::this_thread::sleep_for(1ms);
      }
    });
    state.ResumeTiming();
    orbit(o.xs, o.ys, o.xmin, o.xmax, o.ymin, o.ymax, 1);
    state.PauseTiming();
    plotted = true;
    sampler.join();
    bgi::PlotStatistics stats = bgi::plot_statistics();
    // What is still on its way is read, at the reader's pace.
    for (auto give_up = Clock::now() + 10s;
         Clock::now() - terminal->last_read_at() < 100ms && Clock::now() < give_up;)
      std::this_thread::sleep_for(10ms);
    Recording recording = terminal->take_recording();
    terminal->limit_rate(0);

    ScreenDecoder screen(c.profile, c.width, c.height, c.cell_width, c.cell_height);
    for (const Recording::Piece& piece : recording.pieces)
      screen.feed(piece.bytes, ns_of(piece.at));
    std::int64_t start = screen.erased_at();
    PassClock clock(samples, start, stats.plotting_ns, stats.polls, bgi::kPassesPerPoll);
    PassMap& map = pass_map(c.width, c.height);
    map.extend_to(clock.passes());

    LagResult r;
    r.name = lag_name(c, reader);
    r.frames = stats.frames;
    r.bytes = recording.size;
    r.images = screen.images();
    r.bad_images = screen.bad_images();
    r.started = start != ScreenDecoder::kNever;
    if (r.started) {
      r.figures = display_lag(map, screen.first_shown(), start, clock);
      // The loop ends at its first look at the terminal after the key.
      std::int64_t start_by_key = ns_of(terminal->key_pressed_at()) - stats.plotting_ns;
      r.start_vs_key_ms = double(start - start_by_key) / 1e6;
      r.speed_error_ms = clock.steady_error_ms();
    }
    lag_results.push_back(r);
    state.counters["p50_ms"] = r.figures.p50_ms;
    state.counters["p99_ms"] = r.figures.p99_ms;
    state.counters["max_ms"] = r.figures.max_ms;
    state.ResumeTiming();
  }
}

void report_lag() {
  if (lag_results.empty()) return;
  std::printf(
      "\n### Display lag\n\n"
      "%s, plotted %lld ms a case: from the pass that computed a pixel to the read that brought\n"
      "the bytes showing it. computed: pixels the plot computed; unshown: of those, never shown;\n"
      "stray: shown but never computed; drift: how far a steady speed over the whole plot would\n"
      "have put a pass from the loop's sampled progress.\n\n"
      "| driver | surface | reader | frames | bytes read | computed | p50 ms | p99 ms | max ms "
      "| unshown | stray | drift ms |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|\n",
      kLagOrbit.name, static_cast<long long>(lag_plot_time.count()));
  std::string notes;
  for (const LagResult& r : lag_results) {
    std::string driver = r.name.substr(0, r.name.find(" | "));
    std::string rest = r.name.substr(r.name.find(" | ") + 3);
    std::string surface = rest.substr(0, rest.find(" | "));
    std::string reader = rest.substr(rest.find(" | ") + 3);
    const LagFigures& f = r.figures;
    std::printf("| %s | %s | %s | %lu | %llu | %llu | %.2f | %.2f | %.2f | %llu | %llu | %.2f |\n",
                driver.c_str(), surface.c_str(), reader.c_str(), r.frames, r.bytes,
                static_cast<unsigned long long>(f.computed), f.p50_ms, f.p99_ms, f.max_ms,
                static_cast<unsigned long long>(f.never_shown),
                static_cast<unsigned long long>(f.stray), r.speed_error_ms);
    char note[200];
    if (!r.started) {
      std::snprintf(note, sizeof note, "- %s: the screen was never erased for the plot\n",
                    r.name.c_str());
      notes += note;
    }
    if (r.bad_images > 0) {
      std::snprintf(note, sizeof note, "- %s: %lu of %lu images could not be decoded\n",
                    r.name.c_str(), r.bad_images, r.images);
      notes += note;
    }
    // A pixel shown before it was computed, or a start far from the one
    // the key gives (the loop may notice the key a little late on a busy
    // machine, never early): the clocks do not agree.
    if (f.min_ms < -1 || r.start_vs_key_ms < -1 || r.start_vs_key_ms > 10) {
      std::snprintf(note, sizeof note,
                    "- %s: clocks disagree (shortest lag %.2f ms, start %.2f ms off the key's)\n",
                    r.name.c_str(), f.min_ms, r.start_vs_key_ms);
      notes += note;
    }
  }
  if (!notes.empty()) std::printf("\n%s", notes.c_str());
}

int run(int argc, char** argv) {
  bool brief = false, lag_time_given = false;
  // Whose response times: this build's, or another's to compare with.
  const char* binary = KRINGELBOLD_BINARY;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--brief") == 0)
      brief = true;
    else if (std::strncmp(argv[i], "--plot-ms=", 10) == 0)
      plot_time = std::chrono::milliseconds(std::atol(argv[i] + 10));
    else if (std::strncmp(argv[i], "--binary=", 9) == 0)
      binary = argv[i] + 9;
    else if (std::strncmp(argv[i], "--lag-ms=", 9) == 0)
      lag_plot_time = std::chrono::milliseconds(std::atol(argv[i] + 9)), lag_time_given = true;
    else
      args.push_back(argv[i]);
  }
  if (brief) {
    plot_time = 100ms;
    chain_passes = 1 << 22;
    repeats = 1;
    if (!lag_time_given) lag_plot_time = 1500ms;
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
  // The lag of a brief run: the small surfaces only.
  for (const LagCase& c : kLagCases)
    for (const Reader& r : kReaders)
      if (c.small || !brief)
        benchmark::RegisterBenchmark(
            (std::string("lag/") + profile_name(c.profile) + "/" + std::to_string(c.width) + "x" +
             std::to_string(c.height) + "/" + r.name)
                .c_str(),
            [&c, &r](benchmark::State& st) { lag(st, c, r); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&count, args.data());
  benchmark::ConsoleReporter progress(benchmark::ConsoleReporter::OO_Tabular);
  progress.SetOutputStream(&std::cerr);
  progress.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&progress);
  terminal = nullptr;
  report(binary);
  report_lag();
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
