// The terminal end of a pseudo-terminal for benchmarks: a thread that reads
// everything the program writes, answers the detection queries as a chosen
// kind of terminal would, and presses a key when asked to.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

enum class Profile { cells, sixel, kitty };

class FakeTerminal {
 public:
  // Opens a pseudo-terminal; with `make_controlling` its slave becomes the
  // calling process's controlling terminal (the process must have called
  // setsid first).
  explicit FakeTerminal(bool make_controlling);
  ~FakeTerminal();

  int master() const { return master_; }
  // Sets the grid and the pixel size the kernel reports, and how to answer.
  void configure(int columns, int rows, int cell_width, int cell_height, Profile profile);
  // Presses a key after `delay`.
  void press_key_after(std::chrono::milliseconds delay);
  // When `pattern` first appears in the output after this call.
  void watch_for(const std::string& pattern);
  bool seen(std::chrono::steady_clock::time_point& when);
  unsigned long long bytes_read() const { return bytes_; }

 private:
  void run();
  void answer(const std::string& recent, std::size_t new_from);

  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long long> bytes_{0};
  std::mutex lock_;
  Profile profile_ = Profile::cells;
  int width_px_ = 0, height_px_ = 0;
  bool key_pending_ = false;
  std::chrono::steady_clock::time_point key_at_;
  std::string pattern_, recent_;
  bool seen_ = false;
  std::chrono::steady_clock::time_point seen_at_;
  std::thread reader_;
};
