// Frames encoded on the encoder's thread are the bytes the driver would
// have written itself, and the picture handed over is the canvas's.

#include "bgi/frame_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <random>
#include <string>
#include <thread>

#include "bgi/canvas_storage.h"
#include "bgi/cell_driver.h"

namespace {

using namespace std::chrono_literals;

std::unique_ptr<bgi::Driver> braille_driver() {
  return bgi::make_cell_driver(bgi::braille_raster(), {40, 12, 0, 0}, bgi::Charset::utf8);
}

// Waits for the encoder's frame; fails after a few seconds.
std::string frame_of(bgi::FrameEncoder& encoder) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) {
    if (encoder.take(bytes)) return bytes;
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "no frame";
  return bytes;
}

void scribble(bgi::Canvas& c, unsigned seed, int colours) {
  std::mt19937 random(seed);
  for (int k = 0; k < 300; ++k)
    c.plot(int(random() % c.width()), int(random() % c.height()),
           1 + int(random() % unsigned(colours)), k);
}

TEST(FrameEncoder, SendsWhatTheDriverWouldAndMovesTheChangesAlong) {
  for (int colours : {1, 3}) {
    auto direct = braille_driver(), threaded = braille_driver();
    bgi::CanvasStorage a(direct->columns(), direct->rows()), b(direct->columns(), direct->rows());
    bgi::Canvas plain = a.view(), live = b.view();
    bgi::FrameEncoder encoder(*threaded);
    for (unsigned seed : {1u, 2u}) {
      scribble(plain, seed, colours);
      scribble(live, seed, colours);
      plain.settle();
      std::string expected;
      direct->update(plain.pixels(), plain.changes(), expected);
      ASSERT_TRUE(encoder.idle());
      EXPECT_TRUE(encoder.encode(live, std::chrono::hours(1)));
      EXPECT_EQ(frame_of(encoder), expected) << colours << " colours, seed " << seed;
      for (unsigned y = 0; y < live.height(); ++y) EXPECT_EQ(live.changes().row(y), 0u) << y;
    }
    EXPECT_FALSE(encoder.encode(live, std::chrono::hours(1)));  // nothing changed since
    EXPECT_TRUE(encoder.idle());
  }
}

// A driver whose every update runs out of memory.
class FailingDriver final : public bgi::Driver {
 public:
  int number() const override { return 0; }
  unsigned columns() const override { return 16; }
  unsigned rows() const override { return 8; }
  void start(std::string&) override {}
  void update(const bgi::Pixels&, bgi::ChangeMap&, std::string& out,
              bgi::Clock::time_point) override {
    out += "half a frame";
    throw std::bad_alloc();
  }
  void resize(const bgi::TerminalSize&, bgi::ChangeMap&, std::string&) override {}
  void finish(std::string&) override {}
};

TEST(FrameEncoder, AFrameTheDriverCannotEncodeFailsOnTheTakersThread) {
  FailingDriver driver;
  bgi::CanvasStorage storage(driver.columns(), driver.rows());
  bgi::Canvas canvas = storage.view();
  bgi::FrameEncoder encoder(driver);
  canvas.set(3, 3, 2);
  ASSERT_TRUE(encoder.encode(canvas, std::chrono::hours(1)));
  std::string bytes;
  bool failed = false;
  for (int i = 0; i < 5000 && !failed; ++i) {
    try {
      if (encoder.take(bytes)) break;
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(bytes, "") << "no part of the frame";
  EXPECT_TRUE(encoder.idle());
}

TEST(FrameEncoder, DropsAFinishedFrameWhenTheDriverIsNeeded) {
  auto driver = braille_driver();
  bgi::CanvasStorage storage(driver->columns(), driver->rows());
  bgi::Canvas canvas = storage.view();
  bgi::FrameEncoder encoder(*driver);
  canvas.set(3, 3, 2);
  encoder.encode(canvas, std::chrono::hours(1));
  encoder.wait_idle();
  std::string bytes;
  EXPECT_FALSE(encoder.take(bytes));
  EXPECT_TRUE(encoder.idle());
}

}  // namespace
