// Frames encoded on the encoder's thread are the bytes the driver would
// have written itself, and the picture handed over is the canvas's.

#include "session/frame_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "canvas/canvas_storage.h"
#include "drivers/cell_driver.h"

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
    auto direct = braille_driver();
    bgi::CanvasStorage a(direct->columns(), direct->rows()), b(direct->columns(), direct->rows());
    bgi::Canvas plain = a.view(), live = b.view();
    bgi::FrameEncoder encoder(braille_driver());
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
  bgi::FrameEncoder encoder(std::make_unique<FailingDriver>());
  bgi::CanvasStorage storage(encoder.columns(), encoder.rows());
  bgi::Canvas canvas = storage.view();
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

// A driver that logs its calls. An update lasts until another call comes
// or a short while has passed, so that a call made while a frame is being
// encoded shows in the log inside the update.
class WatchedDriver final : public bgi::Driver {
 public:
  unsigned columns() const override { return 16; }
  unsigned rows() const override { return 8; }
  void start(std::string&) override { note("start"); }
  void update(const bgi::Pixels&, bgi::ChangeMap&, std::string& out,
              bgi::Clock::time_point) override {
    std::unique_lock lock(mutex_);
    log_.push_back("update");
    changed_.notify_all();
    changed_.wait_for(lock, 100ms, [&] { return log_.back() != "update"; });
    log_.push_back("updated");
    out += "frame";
  }
  void resize(const bgi::TerminalSize&, bgi::ChangeMap&, std::string&) override { note("resize"); }
  void finish(std::string&) override { note("finish"); }

  // Waits until an update has begun; false after a few seconds.
  bool updating() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return !log_.empty(); });
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void note(const char* call) {
    std::lock_guard lock(mutex_);
    log_.push_back(call);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
};

// The loop reaches the driver only through the encoder, which waits for
// the frame being encoded and drops it: what follows draws all, or nothing.
void start(bgi::FrameEncoder& encoder, bgi::Canvas&, std::string& out) {
  encoder.start(out);
}
void resize(bgi::FrameEncoder& encoder, bgi::Canvas& canvas, std::string& out) {
  encoder.resize({40, 12, 0, 0}, canvas.changes(), out);
}
void finish(bgi::FrameEncoder& encoder, bgi::Canvas&, std::string& out) {
  encoder.finish(out);
}

TEST(FrameEncoder, UsesTheDriverOnlyOnceNoFrameIsBeingEncoded) {
  struct Call {
    const char* name;
    void (*make)(bgi::FrameEncoder&, bgi::Canvas&, std::string&);
  };
  for (Call call : {Call{"start", start}, Call{"resize", resize}, Call{"finish", finish}}) {
    auto owned = std::make_unique<WatchedDriver>();
    WatchedDriver& driver = *owned;
    bgi::FrameEncoder encoder(std::move(owned));
    bgi::CanvasStorage storage(encoder.columns(), encoder.rows());
    bgi::Canvas canvas = storage.view();
    canvas.set(3, 3, 2);
    ASSERT_TRUE(encoder.encode(canvas, std::chrono::hours(1)));
    ASSERT_TRUE(driver.updating());
    std::string bytes;
    call.make(encoder, canvas, bytes);
    EXPECT_EQ(driver.log(), (std::vector<std::string>{"update", "updated", call.name}))
        << call.name;
    EXPECT_FALSE(encoder.take(bytes)) << call.name << ": the frame before is dropped";
    EXPECT_TRUE(encoder.idle()) << call.name;
  }
}

}  // namespace
