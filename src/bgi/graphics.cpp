/*
 * Starts and stops graphics mode and keeps the outcome of the last start for graphresult and
 * grapherrormsg. Starting and stopping both set polls_left to 1, so that the next kbhit looks at
 * the terminal at once.
 */
#include "bgi/graphics.h"

#include <string>

#include "session/session.h"
#include "text/text_out.h"

namespace {

int last_result = grOk;
std::string last_reason;
std::string last_message;

}  // namespace

void initgraph(int* graphdriver, int* graphmode, const char*) {
  bgi::StartResult started = bgi::start_graphics();
  bgi::polls_left = 1;  // the first kbhit looks at the terminal
  last_result = started.error;
  last_reason = started.why;
  if (graphdriver != nullptr)
    *graphdriver = started.error == grOk ? started.driver_number : started.error;
  if (graphmode != nullptr) *graphmode = 0;
}

int graphresult() {
  int result = last_result;
  // Reading clears the code but not last_reason, so grapherrormsg can still explain a code fetched
  // earlier.
  last_result = grOk;
  return result;
}

const char* grapherrormsg(int errorcode) {
  switch (errorcode) {
    case grOk:
      last_message = "kein Fehler";
      break;
    case grNoInitGraph:
      last_message = "Grafik ist nicht gestartet";
      break;
    default:
      last_message = "Grafik kann nicht gestartet werden: " +
                     (last_reason.empty() ? std::string("unbekannter Fehler") : last_reason);
  }
  return last_message.c_str();
}

int getmaxx() {
  return static_cast<int>(bgi::canvas.width()) - 1;
}

int getmaxy() {
  return static_cast<int>(bgi::canvas.height()) - 1;
}

void closegraph() {
  // Must be asked before stop_graphics, which ends the mode it asks about.
  bool plotting = bgi::graphics_active();
  bgi::stop_graphics();
  if (plotting) bgi::note_screen_blanked();  // the text screen comes back blank
  bgi::polls_left = 1;
}
