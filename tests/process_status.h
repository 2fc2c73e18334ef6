// What /proc tells of a process, for the tests that watch the real binary.
#pragma once

#include <sys/types.h>

#include <string>

// Gone, or ended and not yet reaped.
bool dead(pid_t pid);

// Whether its main thread sleeps in a system call (a program that never
// waits while it plots: it has got to a wait).
bool sleeping(pid_t pid);

// CPU time (user + system) of a process, in clock ticks.
long cpu_ticks(pid_t pid);
// The same of its main thread alone, which the plotting loop runs on.
long main_thread_ticks(pid_t pid);

// Whether it has a handler of its own for the signal.
bool catches(pid_t pid, int signal);
// Whether the signal has been sent to it and its handler has not run yet.
bool signal_pending(pid_t pid, int signal);

// A figure of /proc/PID/status (in KiB for sizes); -1 when there is none.
long status_field(pid_t pid, const std::string& name);
