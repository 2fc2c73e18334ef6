// The terminal's last line of defence: whatever ends the process while it
// is in graphics mode, the terminal is given back first.
#pragma once

#include <termios.h>

#include <csignal>

namespace bgi {

// From now on every signal whose default action ends the process (SIGTERM,
// SIGHUP, SIGUSR1, a real-time signal, a crash, ...) gives the terminal
// back as the session's end does: it writes kBeforeModes, restores `mode`
// on terminal `fd`, writes kAfterModes and then ends the process as the
// signal would have. What the terminal has not read yet is discarded
// first, so that the restore reaches even a terminal that has stopped
// reading once it reads again. It writes without blocking: it waits at
// most half a second for a terminal that does not read, and 200 ms more
// for the DA1 answers still owed, so that the process ends promptly
// anyway. Nothing is written or restored unless the process is in the
// terminal's foreground.
// Signals ignored when this is called stay ignored, but for those of a
// crash; the real-time signals glibc keeps for itself are left alone.
// SIGWINCH, SIGTSTP and SIGCONT are only noted, for take_resize and the
// others below.
void arm_restore(int fd, const termios& mode);

// Back to the signal handling the process had before arm_restore.
void disarm_restore();

// What SIGWINCH, SIGTSTP and SIGCONT asked for since it was last taken:
// each call says whether its signal came and clears it. The handler is
// the only other thing that touches these.
bool take_resize();
bool take_suspend();
bool take_continue();

// Tells a fatal signal's handler how many DA1 answers the terminal still
// owes: it reads them, for a short while, before the terminal goes back to
// the shell. Only the answer ledger tells it; any thread may read it,
// since a crash may run the handler on the encoder's thread.
void tell_replies_awaited(int count);
int replies_awaited();

// Lets one signal take its default action now (used to stop on SIGTSTP
// and to die of SIGHUP when the terminal is gone), then catches it again.
// Nothing happens if its default action cannot be set.
void raise_default(int signal_number);

}  // namespace bgi
