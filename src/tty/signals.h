// The terminal's last line of defence: whatever ends the process while it
// is in graphics mode, the terminal is given back first.
#pragma once

#include <termios.h>

#include <atomic>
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
// SIGWINCH, SIGTSTP and SIGCONT only set the flags below.
void arm_restore(int fd, const termios& mode);

// Back to the signal handling the process had before arm_restore.
void disarm_restore();

// Set by signal handlers, cleared by whoever acts on them.
extern volatile std::sig_atomic_t resize_pending;
extern volatile std::sig_atomic_t suspend_pending;
extern volatile std::sig_atomic_t continue_pending;

// DA1 answers the terminal still owes: a fatal signal reads them, for a
// short while, before the terminal goes back to the shell. Atomic, since a
// crash may run the handler on the encoder's thread.
extern std::atomic<int> replies_awaited;
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// Lets one signal take its default action now (used to stop on SIGTSTP
// and to die of SIGHUP when the terminal is gone), then catches it again.
// Nothing happens if its default action cannot be set.
void raise_default(int signal_number);

}  // namespace bgi
