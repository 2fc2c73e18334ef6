// The band scan: the changed parts of a picture, as rectangles to send
// again, a band of rows at a time and only for as long as a frame may take.
#pragma once

#include <optional>

#include "canvas/change_map.h"
#include "canvas/pixels.h"
#include "tty/clock.h"

namespace bgi {

// Bands of rows of one height, starting at row 0, taken in turn.
class BandScan {
 public:
  // Bands of `band_height` rows; the changed part of a band is widened to
  // multiples of `align` columns.
  BandScan(unsigned band_height, unsigned align) : band_height_(band_height), align_(align) {}

  // Calls encode(rect) for each band with changes, in turn from where the
  // last scan stopped: the band from its first to its last changed column,
  // cut to `limit` (smaller than the picture for a terminal that shrank).
  // Clears the changes of each band it passes. Stops after the band that
  // ends past `deadline`; the bands not reached keep their changes.
  template <typename Encode>
  void scan(ChangeMap& changes, const Rect& limit, Clock::time_point deadline, Encode encode) {
    unsigned bands = (changes.height() + band_height_ - 1) / band_height_;
    for (unsigned k = 0; k < bands; ++k) {
      unsigned band = (next_ + k) % bands;
      if (std::optional<Rect> r = take_band(changes, band * band_height_, limit)) {
        encode(*r);
        if (Clock::now() >= deadline) {
          next_ = (band + 1) % bands;
          return;
        }
      }
    }
  }

  // The changed part of the band starting at row y0, if it has one inside
  // `limit`; clears the band's changes either way.
  std::optional<Rect> take_band(ChangeMap& changes, unsigned y0, const Rect& limit) const;

 private:
  unsigned band_height_, align_;
  unsigned next_ = 0;
};

}  // namespace bgi
