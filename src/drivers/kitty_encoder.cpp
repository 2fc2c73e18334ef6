#include "drivers/kitty_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drivers/base64.h"
#include "drivers/driver.h"
#include "drivers/palette.h"
#include "tty/sequences.h"

namespace bgi {

namespace {

// The protocol's limit for one chunk of payload.
constexpr std::size_t kChunk = 4096;

// The RGBA bytes of one row of `area`.
void rgba_row(const Pixels& pixels, const Rect& area, unsigned y, unsigned char* row) {
  if (pixels.painted_colour() < 0) {
    for (unsigned x = 0; x < area.width; ++x) {
      int colour = pixels.at(area.x + x, y);
      Rgb c = palette_rgb(colour);
      unsigned char* p = &row[4 * x];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = colour == 0 ? 0 : 255;
    }
    return;
  }
  // One colour in use: 64 pixels at a time from the bit plane.
  Rgb c = palette_rgb(pixels.painted_colour());
  const unsigned char painted[4] = {c.r, c.g, c.b, 255};
  for (unsigned x = 0; x < area.width; x += 64) {
    unsigned n = std::min(64u, area.width - x);
    std::uint64_t bits = pixels.painted_run(area.x + x, y, n);
    unsigned char* p = &row[4 * x];
    if (bits == 0) {
      std::memset(p, 0, 4 * std::size_t{n});
      continue;
    }
    for (unsigned i = 0; i < n; ++i, p += 4) {
      if (bits >> i & 1)
        std::memcpy(p, painted, 4);
      else
        std::memset(p, 0, 4);
    }
  }
}

// zlib's memory comes from operator new like the rest of the program's, so
// that running out of it is a std::bad_alloc here as everywhere else.
voidpf zlib_alloc(voidpf, uInt items, uInt size) {
  return ::operator new (std::size_t{items} * size, std::nothrow);
}

void zlib_free(voidpf, voidpf address) {
  ::operator delete(address);
}

// What a zlib call returned, as a failure: no picture is better than a
// wrong one. Z_BUF_ERROR only says a call had nothing to do.
int checked(int code) {
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
    throw EncodingError("zlib kann das Bild nicht packen (Fehler " + std::to_string(code) + ")");
  return code;
}

// A zlib stream at level 1: the frame rate matters more than the last few
// bytes. Tiles are small, so a small hash is enough; one stream serves the
// thread's every tile, since setting one up costs more than compressing a
// tile. It is set up at its first use, or at the next after that failed.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready_) deflateEnd(&z_);
  }

  // A new stream, whatever became of the last.
  void start() {
    if (ready_) {
      checked(deflateReset(&z_));
      return;
    }
    z_ = z_stream{};
    z_.zalloc = zlib_alloc;
    z_.zfree = zlib_free;
    checked(deflateInit2(&z_, 1, Z_DEFLATED, 15, 2, Z_DEFAULT_STRATEGY));
    ready_ = true;
  }

  // Compresses `bytes` onto `out`.
  void add(std::vector<unsigned char>& bytes, std::vector<unsigned char>& out) {
    z_.next_in = bytes.data();
    z_.avail_in = uInt(bytes.size());
    pump(Z_NO_FLUSH, out);
  }

  // Ends the stream onto `out`; only a stream ended whole is a picture.
  void finish(std::vector<unsigned char>& out) {
    if (pump(Z_FINISH, out) != Z_STREAM_END) checked(Z_STREAM_ERROR);
  }

 private:
  int pump(int flush, std::vector<unsigned char>& out) {
    int code;
    do {
      z_.next_out = chunk_;
      z_.avail_out = sizeof chunk_;
      code = checked(deflate(&z_, flush));
      out.insert(out.end(), chunk_, chunk_ + (sizeof chunk_ - z_.avail_out));
    } while (z_.avail_out == 0);
    return code;
  }

  z_stream z_{};
  bool ready_ = false;
  unsigned char chunk_[65536];
};

// The RGBA bytes of `area`, zlib-compressed a row at a time.
std::vector<unsigned char> compressed_rgba(const Pixels& pixels, const Rect& area) {
  thread_local Deflater deflater;
  deflater.start();
  std::vector<unsigned char> row(std::size_t{area.width} * 4), packed;
  for (unsigned y = area.y; y < area.y + area.height; ++y) {
    rgba_row(pixels, area, y, row.data());
    deflater.add(row, packed);
  }
  deflater.finish(packed);
  return packed;
}

// One command: its keys on the first chunk, the payload split into chunks.
void append_command(std::string& out, const std::string& keys,
                    const std::vector<unsigned char>& payload) {
  std::string encoded;
  append_base64(encoded, payload.data(), payload.size());
  std::size_t at = 0;
  do {
    std::size_t n = std::min(kChunk, encoded.size() - at);
    bool more = at + n < encoded.size();
    out += kKittyCommand;
    if (at == 0) out += keys + ',';
    out += more ? "m=1" : "m=0";
    if (at != 0) out += ",q=2";
    out += ';';
    out.append(encoded, at, n);
    out += kStringTerminator;
    at += n;
  } while (at < encoded.size());
}

}  // namespace

void encode_kitty_tile(const Pixels& pixels, const Rect& area, unsigned id, std::string& out) {
  // q=2: no replies; C=1: the cursor stays, so nothing scrolls.
  std::string keys = "a=T,f=32,o=z,q=2,C=1,i=" + std::to_string(id) +
                     ",s=" + std::to_string(area.width) + ",v=" + std::to_string(area.height);
  append_command(out, keys, compressed_rgba(pixels, area));
}

void encode_kitty_delete(unsigned id, std::string& out) {
  out += kKittyCommand;
  out += "a=d,d=I,q=2,i=" + std::to_string(id);
  out += kStringTerminator;
}

}  // namespace bgi
