/*
 * Stands in for the console and graphics calls: it notes many of them in order in one global
 * Surface and takes the scripted input, size and start result from there. initgraph() creates the
 * pixels behind bgi::canvas, and drawn() reads them back. All state outlives a test, so each run
 * has to begin with reset() and fill in the Surface before the plotting code is called.
 */
#include "recording_surface.h"

#include <unistd.h>

#include <cstring>

#include "bgi/console.h"
#include "bgi/graphics.h"
#include "canvas/canvas_storage.h"
#include "text/dialogue.h"
#include "text/number_reader.h"

namespace recording {

namespace {
Surface current;
std::unique_ptr<bgi::CanvasStorage> storage;
std::unique_ptr<bgi::TextSource> input;
bgi::Dialogue dialogue;
}  // namespace

// The reference is to the same object each time, so it stays good across resets. The canvas came
// from the storage dropped here and is replaced with it.
Surface& reset() {
  current = Surface{};
  storage.reset();
  input.reset();
  dialogue = bgi::Dialogue{};
  bgi::canvas = bgi::Canvas{};
  return current;
}

Surface& surface() {
  return current;
}

std::set<std::pair<int, int>> drawn() {
  std::set<std::pair<int, int>> pixels;
  bgi::Canvas& c = bgi::canvas;
  c.settle();
  for (unsigned y = 0; y < c.height(); ++y)
    for (unsigned x = 0; x < c.width(); ++x)
      if (c.at(x, y) != 0) pixels.insert({int(x), int(y)});
  return pixels;
}

}  // namespace recording

namespace bgi {
// The stand-in owns what the interface shares with putpixel.
int polls_left = 1;
Canvas canvas;

int poll_keyboard() {
  polls_left = 1;  // every kbhit comes here, so polls count passes
  // Compares the count before this call: with key_at_poll at 2, the first two calls return 0 and
  // the third and later ones 1.
  return recording::current.polls++ >= recording::current.key_at_poll;
}
}  // namespace bgi

void clrscr() {
  recording::current.events.push_back("clrscr");
}

// Takes finished text and formats nothing. The dialogue is told as well, since scanf() reads
// through it.
int printf(const char* text) {
  recording::current.events.push_back(std::string("out:") + text);
  recording::dialogue.wrote(text);
  return 0;
}

// Straight to standard error, where death tests look for messages.
void errorline(const char* why) {
  std::string line = std::string("kringelbold: ") + why + "\n";
  recording::current.events.push_back("err:" + line);
  (void)::write(2, line.data(), line.size());
}

const char* scanerrormsg() {
  // Static, so that the pointer returned stays valid until the next call.
  static std::string message;
  message = recording::dialogue.fault();
  return message.empty() ? nullptr : message.c_str();
}

int scanf(const char*, double* value) {
  // Made at the first read, so a test can still set the input after reset(); later reads share
  // this source.
  if (!recording::input)
    recording::input = std::make_unique<bgi::TextSource>(recording::current.input);
  switch (recording::dialogue.read(*recording::input, *value, bgi::Charset::utf8)) {
    case bgi::ReadResult::number:
      return 1;
    case bgi::ReadResult::no_number:
      return 0;
    default:
      return -1;
  }
}

int getch() {
  recording::current.events.push_back("getch");
  return 'q';
}

void initgraph(int* driver, int* mode, const char*) {
  recording::current.events.push_back("initgraph");
  *driver = BRAILLE;
  *mode = 0;
  // A failed start leaves the canvas as it was; graphresult() then returns the same error.
  if (recording::current.start_error != 0) return;
  recording::storage =
      std::make_unique<bgi::CanvasStorage>(recording::current.columns, recording::current.rows);
  bgi::canvas = recording::storage->view();
  bgi::polls_left = 1;
}

int graphresult() {
  return recording::current.start_error;
}

const char* grapherrormsg(int) {
  return "Grafik kann nicht gestartet werden: Test";
}

int getmaxx() {
  return recording::current.columns - 1;
}
int getmaxy() {
  return recording::current.rows - 1;
}

// Only noted: the canvas stays, so drawn() still works afterwards.
void closegraph() {
  recording::current.events.push_back("closegraph");
}
