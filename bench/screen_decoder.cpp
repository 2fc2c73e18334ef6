#include "screen_decoder.h"

#include <sixel.h>
#include <zlib.h>

#include <cstdlib>
#include <map>

namespace {

// Base64 with padding; nullopt-free: bad characters make the result empty.
std::vector<unsigned char> base64_decode(std::string_view text) {
  static const auto table = [] {
    std::vector<int> t(256, -1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int have = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return {};
    // Old bits overflow off the top harmlessly, as only the newest `have` bits are still unread.
    // "TWE=" gives 77 after two characters (1238 >> 4) and 97 after the third, the bytes of "Ma".
    bits = bits << 6 | unsigned(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<unsigned char>(bits >> have));
    }
  }
  return out;
}

std::map<std::string, std::string> kitty_keys(std::string_view control) {
  std::map<std::string, std::string> keys;
  while (!control.empty()) {
    std::size_t comma = control.find(',');
    std::string_view item = control.substr(0, comma);
    std::size_t equals = item.find('=');
    // An item without '=' is skipped, and a repeated key keeps its last value.
    if (equals != std::string_view::npos)
      keys[std::string(item.substr(0, equals))] = std::string(item.substr(equals + 1));
    control = comma == std::string_view::npos ? std::string_view() : control.substr(comma + 1);
  }
  return keys;
}

// Dot bits of the braille block U+2800 + n, by dot position (column, row).
constexpr unsigned kDot[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};

}  // namespace

// Division drops a partial cell at the right or bottom edge; the cell sizes must not be zero.
ScreenDecoder::ScreenDecoder(Profile profile, int width, int height, int cell_width,
                             int cell_height)
    : profile_(profile),
      width_(width),
      height_(height),
      cell_width_(cell_width),
      cell_height_(cell_height),
      columns_(width / cell_width),
      rows_(height / cell_height),
      first_shown_(std::size_t(width) * std::size_t(height), kNever) {}

void ScreenDecoder::feed(std::string_view bytes, std::int64_t when) {
  now_ = when;
  for (char c : bytes) put(static_cast<unsigned char>(c));
}

void ScreenDecoder::put(unsigned char byte) {
  switch (state_) {
    case State::ground:
      if (byte == 0x1b) {
        state_ = State::escape;
      } else if (byte >= 0x80) {
        if (byte >= 0xc0) {
          utf8_left_ = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : 1;
          // The lead byte keeps only its payload bits, and each continuation byte adds six: E2 A0
          // 81 gives 2, then 0xA0, then U+2801. A continuation byte with no lead before it is
          // ignored.
          glyph_ = byte & (0x3f >> utf8_left_);
        } else if (utf8_left_ > 0) {
          glyph_ = glyph_ << 6 | (byte & 0x3f);
          if (--utf8_left_ == 0) print(glyph_);
        }
      } else if (byte >= 0x20 && byte != 0x7f) {
        print(byte);
      } else if (byte == '\r') {
        column_ = 0, wrap_pending_ = false;
      } else if (byte == '\n') {
        row_ = std::min(row_ + 1, rows_ - 1);
      }
      return;
    case State::escape:
      params_.clear();
      string_.clear();
      // Assumed for the string introducers; the CSI branch and the final else replace it. Any
      // other byte after ESC is swallowed here.
      state_ = State::string;
      if (byte == '[') {
        state_ = State::csi;
      } else if (byte == 'P') {
        kind_ = StringKind::dcs;
      } else if (byte == '_') {
        kind_ = StringKind::apc;
      } else if (byte == ']' || byte == 'X' || byte == '^') {
        kind_ = StringKind::other;
      } else {
        state_ = State::ground;
      }
      return;
    case State::csi:
      if (byte == 0x1b) {
        state_ = State::escape;
      } else if (byte == 0x18 || byte == 0x1a) {
        state_ = State::ground;
      } else if (byte >= 0x40 && byte <= 0x7e) {
        state_ = State::ground;
        csi(char(byte));
      } else {
        params_ += char(byte);
      }
      return;
    case State::string:
      if (byte == 0x1b) {
        state_ = State::string_escape;
      } else if (byte == 0x18 || byte == 0x1a) {
        state_ = State::ground;  // cancelled, and a transmission with it
        if (kind_ == StringKind::apc) kitty_open_ = false;
      } else if (byte == 0x07 && kind_ == StringKind::other) {
        state_ = State::ground;
      } else {
        string_ += char(byte);
      }
      return;
    case State::string_escape:
      if (byte == '\\') {
        state_ = State::ground;
        end_string();
      } else {
        state_ = State::escape;  // cut short by another sequence
        if (kind_ == StringKind::apc) kitty_open_ = false;
        // The ESC just read may open a new sequence, so this byte is read again as the one
        // following it: ESC [ inside a string starts a CSI.
        put(byte);
      }
      return;
  }
}

void ScreenDecoder::csi(char final) {
  if (final == 'H' || final == 'f') {
    // Positions count from 1 and a missing number reads as 0, which the max turns into 1. "12;40"
    // gives row 11, column 39, and empty parameters give the top left corner. Nothing caps large
    // values here; show drops what falls off the screen.
    int row = std::atoi(params_.c_str());
    std::size_t semicolon = params_.find(';');
    int column = semicolon == std::string::npos ? 1 : std::atoi(params_.c_str() + semicolon + 1);
    row_ = std::max(row, 1) - 1;
    column_ = std::max(column, 1) - 1;
    wrap_pending_ = false;
  } else if (final == 'J' && params_ == "2") {
    // Keeps the first erase only, and leaves the recorded pixel times alone.
    if (alternate_ && erased_at_ == kNever) erased_at_ = now_;
  } else if ((final == 'h' || final == 'l') && params_ == "?1049") {
    alternate_ = final == 'h';
  }
}

void ScreenDecoder::print(char32_t glyph) {
  // With an image profile, text neither lights pixels nor moves the cursor.
  if (profile_ != Profile::cells) return;
  // A glyph in the last column leaves the cursor there, and the next glyph makes the move. Filling
  // a row exactly therefore does not step down. On the last row the cursor stays, as nothing
  // scrolls.
  if (wrap_pending_) {
    wrap_pending_ = false;
    column_ = 0;
    row_ = std::min(row_ + 1, rows_ - 1);
  }
  if (glyph >= 0x2800 && glyph <= 0x28ff) {
    // Each cell is 2 x 4 dots here, whatever the cell size. U+2809 at column 3, row 2 has bits
    // 0x01 and 0x08, so it lights (6, 8) and (7, 8).
    unsigned dots = unsigned(glyph - 0x2800);
    for (int dx = 0; dx < 2; ++dx)
      for (int dy = 0; dy < 4; ++dy)
        if (dots & kDot[dx][dy]) show(column_ * 2 + dx, row_ * 4 + dy);
  }
  if (column_ + 1 < columns_)
    ++column_;
  else
    wrap_pending_ = true;
}

void ScreenDecoder::show(int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  std::int64_t& first = first_shown_[std::size_t(y) * std::size_t(width_) + std::size_t(x)];
  // The earliest time stands; drawing the pixel again changes nothing.
  if (first == kNever) first = now_;
}

void ScreenDecoder::end_string() {
  if (kind_ == StringKind::apc && profile_ == Profile::kitty && !string_.empty() &&
      string_[0] == 'G')
    kitty_command(std::string_view(string_).substr(1));
  if (kind_ == StringKind::dcs && profile_ == Profile::sixel) {
    // Skips the numeric parameters, so "0;1;0q..." counts as sixel while a DCS with another final
    // byte is ignored.
    std::size_t introducer = string_.find_first_not_of("0123456789;");
    if (introducer != std::string::npos && string_[introducer] == 'q') sixel_image();
  }
}

// One APC G command: a whole transmission, or one chunk of one.
void ScreenDecoder::kitty_command(std::string_view body) {
  std::size_t semicolon = body.find(';');
  std::string_view control = body.substr(0, semicolon);
  std::string_view payload =
      semicolon == std::string_view::npos ? std::string_view() : body.substr(semicolon + 1);
  std::map<std::string, std::string> keys = kitty_keys(control);
  if (keys.count("a")) kitty_open_ = false;  // only a first chunk has keys of its own
  if (!kitty_open_) {
    // A deletion: its successor covers it already. A query shows nothing.
    if (keys.count("a") && (keys["a"] == "d" || keys["a"] == "q")) return;
    // The first chunk's keys are kept for the whole image, since later chunks may carry only `m`.
    // The payloads are joined and decoded once, when a chunk arrives without m=1.
    kitty_keys_ = std::string(control);
    kitty_payload_.clear();
  }
  kitty_payload_ += payload;
  kitty_open_ = keys.count("m") && keys["m"] == "1";
  if (!kitty_open_) kitty_image();
}

void ScreenDecoder::kitty_image() {
  ++images_;
  std::map<std::string, std::string> keys = kitty_keys(kitty_keys_);
  // Takes only transmit-and-display of zlib-packed 32-bit RGBA with both dimensions given;
  // anything else counts as bad.
  if (keys["a"] != "T" || keys["f"] != "32" || keys["o"] != "z" || !keys.count("s") ||
      !keys.count("v")) {
    ++bad_images_;
    return;
  }
  int width = std::atoi(keys["s"].c_str()), height = std::atoi(keys["v"].c_str());
  std::vector<unsigned char> packed = base64_decode(kitty_payload_);
  kitty_payload_.clear();
  std::vector<unsigned char> rgba(std::size_t(width) * std::size_t(height) * 4);
  // Holds the room available going in and the bytes unpacked coming out. Data too long for the
  // buffer fails in uncompress, and data too short fails the size comparison.
  uLongf size = uLongf(rgba.size());
  if (width <= 0 || height <= 0 ||
      uncompress(rgba.data(), &size, packed.data(), uLong(packed.size())) != Z_OK ||
      size != rgba.size()) {
    ++bad_images_;
    return;
  }
  int x0 = column_ * cell_width_, y0 = row_ * cell_height_;
  // A fully transparent pixel does not count as shown; the fourth byte of each pixel is its alpha.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + 3] != 0)
        show(x0 + x, y0 + y);
}

// libsixel decodes one clean ESC P ... ESC \ string; a pixel no sixel set
// comes back as register 255.
void ScreenDecoder::sixel_image() {
  ++images_;
  // The parser stripped the framing, so it is put back for the library.
  std::string whole = "\x1bP" + string_ + "\x1b\\";
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int width = 0, height = 0, colours = 0;
  SIXELSTATUS status =
      sixel_decode_raw(reinterpret_cast<unsigned char*>(whole.data()), int(whole.size()), &pixels,
                       &width, &height, &palette, &colours, nullptr);
  if (SIXEL_SUCCEEDED(status)) {
    int x0 = column_ * cell_width_, y0 = row_ * cell_height_;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 255)
          show(x0 + x, y0 + y);
  } else {
    ++bad_images_;
  }
  // The decoder was given no allocator, so its buffers come from malloc. Both pointers start null,
  // which lets a failed decode pass through here too.
  free(pixels);
  free(palette);
}
