// The terminal end of a pseudo-terminal for benchmarks: a thread that reads
// everything the program writes, answers the detection queries as a chosen
// kind of terminal would, and presses a key when asked to. It can read at
// a limited rate, like a slow or remote terminal, and record what it read
// and when.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

enum class Profile { cells, sixel, kitty };

// Bytes as the terminal read them: each piece is what one read returned,
// stamped when that read returned.
struct Recording {
  struct Piece {
    std::string_view bytes;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Piece> pieces;
  std::vector<std::unique_ptr<char[]>> blocks;  // hold the pieces' bytes
  unsigned long long size = 0;
};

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
  // When the last key was pressed.
  std::chrono::steady_clock::time_point key_pressed_at();
  // When `pattern` first appears in the output after this call.
  void watch_for(const std::string& pattern);
  bool seen(std::chrono::steady_clock::time_point& when);
  unsigned long long bytes_read() const { return bytes_; }
  // Reads at most `bytes_per_second` from now on (0: all there is, at once),
  // in bursts of at most a few kilobytes. A query is answered once it has
  // been read, so a slow reader answers late.
  void limit_rate(double bytes_per_second);
  // Keeps what is read from now on, until take_recording.
  void start_recording();
  Recording take_recording();
  // When the terminal last read anything.
  std::chrono::steady_clock::time_point last_read_at();

 private:
  void run();
  std::size_t allowance();
  void answer(const std::string& recent, std::size_t new_from);
  char* recording_space(std::size_t bytes);

  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long long> bytes_{0};
  std::mutex lock_;
  Profile profile_ = Profile::cells;
  int width_px_ = 0, height_px_ = 0;
  bool key_pending_ = false;
  std::chrono::steady_clock::time_point key_at_, key_pressed_at_;
  std::string pattern_, recent_;
  bool seen_ = false;
  std::chrono::steady_clock::time_point seen_at_;
  double rate_ = 0;  // bytes a second; 0: unlimited
  double credit_ = 0;
  std::chrono::steady_clock::time_point credited_at_, last_read_at_;
  bool recording_ = false;
  Recording recording_data_;
  std::size_t block_used_ = 0;
  std::thread reader_;
};
