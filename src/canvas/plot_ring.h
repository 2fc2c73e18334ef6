// The plotting loop's deferred plots: while an orbit is plotted nearly
// every pixel already has its colour, and what costs is learning that, a
// load whose address is known only late in the pass. So a pixel in the
// sole colour is filed in a ring of slots, one per pass, and its bit is
// tested kSlots passes later, when that load can start at once. Only one
// colour is ever filed, so the order in which filed pixels are carried out
// does not matter. Included by the program's modules (through graphics.h),
// so it includes nothing that declares the C library's printf.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bgi {

// The number of a plotted pixel whose bit has not been tested yet. Its
// own type, so that the compiler knows a slot store cannot change the
// plotting loop's other variables.
enum class Filed : std::uint32_t {};

class PlotRing {
 public:
  // Plots wait in this many slots, one per pass.
  static constexpr unsigned kSlots = 16;
  // With fetching_ahead(), the bit of the slot due in kLead passes is
  // fetched.
  static constexpr unsigned kLead = 8;
  // deferred_colour() while nothing is deferred.
  static constexpr int kNoDeferral = 16;
  // Added to the deferred colour in filing() while fetching ahead.
  static constexpr int kFetchingAhead = 32;

  // No slots: nothing is deferred.
  PlotRing() = default;
  // kSlots slots in memory that outlives it, all to be set to `empty`, a
  // pixel that never needs painting. `large_plane`: the bit plane is larger
  // than the `cache_words` words of it that the cache holds.
  PlotRing(Filed* slots, std::uint32_t empty, bool large_plane, std::size_t cache_words)
      : slots_(slots),
        empty_(static_cast<Filed>(empty)),
        large_plane_(large_plane),
        cache_words_(cache_words) {
    for (unsigned k = 0; k < kSlots; ++k) slots_[k] = empty_;
  }

  // The colour whose plots are filed: the sole colour once there is one,
  // else kNoDeferral.
  int deferred_colour() const { return deferred_colour_; }
  void defer(int sole_colour) {
    deferred_colour_ = sole_colour > 0 ? sole_colour : kNoDeferral;
    update_filing();
  }
  // Both of the above in one word, for one test on every plot: the
  // deferred colour, plus kFetchingAhead while fetching ahead; never a
  // colour 0..15 while nothing is deferred.
  int filing() const { return filing_; }

  // Whether the bits tested no longer fit the cache, so that they are
  // fetched ahead: the bit plane is larger than the cache, and so many
  // pixels were painted that they may be spread all over it.
  bool fetching_ahead() const { return fetch_ahead_; }
  // The pixel due kLead passes after `pass`; passes count down.
  std::uint32_t due_soon(int pass) const {
    return static_cast<std::uint32_t>(
        slots_[static_cast<unsigned>(pass + kSlots - kLead) % kSlots]);
  }
  // Files `pixel` in the slot of `pass` and returns the one it held.
  std::uint32_t file(int pass, std::uint32_t pixel) {
    Filed& slot = slots_[static_cast<unsigned>(pass) % kSlots];
    auto due = static_cast<std::uint32_t>(slot);
    slot = static_cast<Filed>(pixel);
    return due;
  }

  // Counts a pixel painted, by a filed plot or set at once.
  void count_painted() { ++painted_; }
  // How many pixels were painted so far.
  std::size_t painted() const { return painted_; }

  // Empties every slot, calling carry_out(pixel) for what each held
  // (the empty pixel too), and decides whether to fetch ahead from now on.
  template <typename CarryOut>
  void drain(CarryOut carry_out) {
    if (slots_ == nullptr) return;
    for (unsigned k = 0; k < kSlots; ++k) {
      carry_out(static_cast<std::uint32_t>(slots_[k]));
      slots_[k] = empty_;
    }
    fetch_ahead_ = large_plane_ && painted_ > cache_words_;
    update_filing();
  }

 private:
  Filed* slots_ = nullptr;
  Filed empty_{};
  int deferred_colour_ = kNoDeferral;
  bool fetch_ahead_ = false;
  int filing_ = kNoDeferral;
  bool large_plane_ = false;
  std::size_t painted_ = 0;
  std::size_t cache_words_ = 0;

  void update_filing() { filing_ = deferred_colour_ + (fetch_ahead_ ? kFetchingAhead : 0); }
};

}  // namespace bgi
