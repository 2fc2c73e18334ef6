// A terminal's screen rebuilt from the bytes it read, by means of its own
// (libsixel for sixel, zlib for kitty graphics, a braille reader for
// cells), noting when each pixel first showed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fake_terminal.h"

class ScreenDecoder {
 public:
  static constexpr std::int64_t kNever = INT64_MAX;

  // A screen of width x height device pixels (braille: dots) in cells of
  // cell_width x cell_height.
  ScreenDecoder(Profile profile, int width, int height, int cell_width, int cell_height);

  // Bytes that arrived at `when` (nanoseconds on any clock), after those
  // fed before.
  void feed(std::string_view bytes, std::int64_t when);

  // Per pixel, row by row: when it first showed, or kNever.
  const std::vector<std::int64_t>& first_shown() const { return first_shown_; }
  // When the screen was first erased on the alternate screen, or kNever.
  std::int64_t erased_at() const { return erased_at_; }
  // Images received, and of those the ones that could not be decoded.
  unsigned long images() const { return images_; }
  unsigned long bad_images() const { return bad_images_; }

 private:
  enum class State { ground, escape, csi, string, string_escape };
  enum class StringKind { apc, dcs, other };

  void put(unsigned char byte);
  void csi(char final);
  void end_string();
  void print(char32_t glyph);
  void show(int x, int y);
  void kitty_command(std::string_view body);
  void kitty_image();
  void sixel_image();

  Profile profile_;
  int width_, height_, cell_width_, cell_height_;
  int columns_, rows_;
  std::vector<std::int64_t> first_shown_;
  std::int64_t now_ = 0, erased_at_ = kNever;
  bool alternate_ = false;

  State state_ = State::ground;
  StringKind kind_ = StringKind::other;
  std::string params_, string_;
  char32_t glyph_ = 0;
  int utf8_left_ = 0;
  int row_ = 0, column_ = 0;  // the cursor, from 0
  bool wrap_pending_ = false;

  // The kitty image being transmitted, chunk by chunk.
  std::string kitty_keys_, kitty_payload_;
  bool kitty_open_ = false;
  unsigned long bad_images_ = 0, images_ = 0;
};
