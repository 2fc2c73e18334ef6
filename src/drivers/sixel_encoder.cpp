#include "drivers/sixel_encoder.h"

#include <algorithm>

#include "drivers/palette.h"
#include "tty/sequences.h"

namespace bgi {

namespace {

// A sixel is a column of this many pixels: the images go down in bands of
// its height.
constexpr unsigned kSixelHeight = 6;

int percent(std::uint8_t v) {
  return (v * 100 + 127) / 255;
}

void append_number(std::string& out, unsigned n) {
  out += std::to_string(n);
}

void append_registers(std::string& out, unsigned colours) {
  for (int c = 0; c < 16; ++c) {
    if ((colours & (1u << c)) == 0) continue;
    Rgb rgb = palette_rgb(c);
    out += '#';
    append_number(out, unsigned(c));
    out += ";2;";
    append_number(out, unsigned(percent(rgb.r)));
    out += ';';
    append_number(out, unsigned(percent(rgb.g)));
    out += ';';
    append_number(out, unsigned(percent(rgb.b)));
  }
}

// A run of the same sixel, in the shortest form; old decoders take
// repeat counts up to 255 only.
void append_run(std::string& out, char sixel, unsigned count) {
  while (count > 0) {
    unsigned n = std::min(count, 255u);
    if (n > 3) {
      out += '!';
      append_number(out, n);
      out += sixel;
    } else {
      out.append(n, sixel);
    }
    count -= n;
  }
}

// The colours to paint among the rows [y0, y1) of `area`: colour 0 only
// once a pixel went back to it, which left alone would still show.
unsigned colours_in(const Pixels& pixels, const Rect& area, unsigned y0, unsigned y1) {
  if (pixels.painted_colour() >= 0 && !pixels.ever_cleared())
    return 1u << pixels.painted_colour() & ~1u;
  unsigned colours = 0;
  for (unsigned y = y0; y < y1; ++y)
    for (unsigned x = area.x; x < area.x + area.width; ++x) colours |= 1u << pixels.at(x, y);
  return pixels.ever_cleared() ? colours : colours & ~1u;
}

// The sixels of one band of rows [y0, y1) where only one colour is in use:
// 64 pixels at a time from the bit plane, empty and full stretches at once.
void painted_sixels(const Pixels& pixels, const Rect& area, unsigned y0, unsigned y1,
                    std::string& row) {
  row.clear();
  unsigned rows = y1 - y0;
  for (unsigned x = area.x; x < area.x + area.width; x += 64) {
    unsigned n = std::min(64u, area.x + area.width - x);
    std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    std::uint64_t bits[kSixelHeight], any = 0, all = mask;
    for (unsigned k = 0; k < rows; ++k) {
      bits[k] = pixels.painted_run(x, y0 + k, n);
      any |= bits[k];
      all &= bits[k];
    }
    if (any == 0 || (rows == kSixelHeight && all == mask)) {
      row.append(n, any == 0 ? '?' : '~');
      continue;
    }
    for (unsigned i = 0; i < n; ++i) {
      unsigned sixel = 0;
      for (unsigned k = 0; k < rows; ++k) sixel |= unsigned(bits[k] >> i & 1) << k;
      row += char('?' + sixel);
    }
  }
}

// One colour's sixels across one band of rows [y0, y1), run-length
// encoded, without the empty sixels at its end.
void append_colour_row(const Pixels& pixels, const Rect& area, unsigned y0, unsigned y1, int colour,
                       std::string& row, std::string& out) {
  if (pixels.painted_colour() > 0 && colour == pixels.painted_colour()) {
    painted_sixels(pixels, area, y0, y1, row);
  } else {
    row.clear();
    for (unsigned x = area.x; x < area.x + area.width; ++x) {
      unsigned bits = 0;
      for (unsigned y = y0; y < y1; ++y)
        if (pixels.at(x, y) == colour) bits |= 1u << (y - y0);
      row += char('?' + bits);
    }
  }
  while (!row.empty() && row.back() == '?') row.pop_back();
  for (std::size_t i = 0; i < row.size();) {
    std::size_t j = i;
    while (j < row.size() && row[j] == row[i]) ++j;
    append_run(out, row[i], unsigned(j - i));
    i = j;
  }
}

}  // namespace

void encode_sixel(const Pixels& pixels, const Rect& area, std::string& out) {
  // P2 = 1: pixels no sixel sets stay as they are. Colour 0 is not set
  // while no pixel went back to it, so the terminal's own colour 0, which
  // the blanked screen shows, shows through: in many themes it is not RGB
  // black.
  out += "\x1bP0;1;0q\"1;1;";
  append_number(out, area.width);
  out += ';';
  append_number(out, area.height);
  append_registers(out, colours_in(pixels, area, area.y, area.y + area.height));
  for (unsigned y0 = area.y; y0 < area.y + area.height; y0 += kSixelHeight) {
    unsigned y1 = std::min(y0 + kSixelHeight, area.y + area.height);
    if (y0 != area.y) out += '-';
    unsigned colours = colours_in(pixels, area, y0, y1);
    std::string row;
    bool first = true;
    for (int c = 0; c < 16; ++c) {
      if ((colours & (1u << c)) == 0) continue;
      if (!first) out += '$';
      first = false;
      out += '#';
      append_number(out, unsigned(c));
      append_colour_row(pixels, area, y0, y1, c, row, out);
    }
  }
  out += kStringTerminator;
}

}  // namespace bgi
