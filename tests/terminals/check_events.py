#!/usr/bin/env python3
"""The real program in a real terminal that shows pixels, through what
happens to a plot once its picture is on the screen, seen by screenshot:

1. an orbit that escapes after about a second of plotting: the picture
   goes and "Überlauf!" stands alone at the top left, the cursor at the
   start of the next line, exactly as the same line printed by the shell
   shows; status 0, the modes as before;
2. the spiral under a job shell: exact; the window made larger (the same
   picture, pixel for pixel), smaller (the picture clipped to what the
   window shows, every pixel in its place) and back; stopped from outside
   (SIGTSTP: the shell's text screen) and continued ("fg": exact again);
   a key, status 0, the modes as before.

Usage: check_events.py TERMINAL KRINGELBOLD JOB_SHELL [SHOTS_DIR]
TERMINAL is kitty (kitty graphics) or xterm (sixel). Exits 77 (skipped)
only when the display or the terminal cannot start."""

import os
import signal
import sys
import tempfile
import time

import numpy as np

import harness
from harness import ORBITS, SPIRAL, log, pixel_terminal

TERMINALS = {t.name: t for t in [pixel_terminal("kitty", 80, 24), pixel_terminal("xterm", 80, 24)]}

LATE_ESCAPE = ORBITS["late_escape"]
SPIRAL_RUN = 200_000
MESSAGE = "Überlauf!"
# Under AddressSanitizer the plot takes many times as long.
ESCAPE_DEADLINE = 120
# How long a terminal may take to show what is awaited, and how long it must
# then stay: a redraw that shows the same picture again could otherwise be
# judged before it came.
SHOW_TIMEOUT = 20
HOLD = 1.0


def wrapper(job_shell):
    """Shows MESSAGE as the shell prints it, for reference; then the
    escaping run, then the spiral under the job shell. Each step waits for
    the test (a file go-N) so that nothing is written over what it looks
    at."""
    def write(work, program, runs):
        def run(number, command):
            return [f"while [ ! -e {work}/go-{number} ]; do sleep 0.05; done",
                    f"stty -a > {work}/stty-before-{number}.tmp",
                    f"mv {work}/stty-before-{number}.tmp {work}/stty-before-{number}",
                    f"LC_ALL=C.UTF-8 {command}",
                    "status=$?",
                    f"stty -a > {work}/stty-after-{number}",
                    f"echo $status > {work}/status-{number}.tmp",
                    f"mv {work}/status-{number}.tmp {work}/status-{number}"]
        lines = ["#!/bin/sh",
                 f"stty -a > {work}/stty-before-1",  # the session waits for it
                 f"printf '\\033[H\\033[2J%s\\n' '{MESSAGE}'",
                 f"touch {work}/reference"]
        lines += run("escape", program)
        lines += run("spiral", f"{job_shell} {program}")
        return harness.write_wrapper(work, lines)
    return write


def program_pid(session):
    """The pid of the program the session's terminal runs, or None."""
    program = os.path.realpath(session.path("kringelbold"))
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == program:
                return int(entry)
        except OSError:
            pass
    return None


def process_state(pid):
    """The state letter of /proc/PID/stat ("T" for stopped), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def start_run(session, name):
    open(session.path(f"go-{name}"), "w").close()
    if not harness.wait_until(lambda: session.read(f"stty-before-{name}") is not None, 10):
        raise RuntimeError(f"the {name} run did not start")


def end_of_run(session, name, failures, deadline=10):
    """Waits for the run to end: its status 0 and the modes as before."""
    if not harness.wait_until(lambda: session.read(f"status-{name}") is not None, deadline):
        failures.append(f"{name}: the program did not end")
        return
    status = session.read(f"status-{name}").strip()
    if status != "0":
        failures.append(f"{name}: exit status {status}")
    before, after = session.read(f"stty-before-{name}"), session.read(f"stty-after-{name}")
    if before != after:
        failures.append(f"{name}: the terminal's modes changed:\n  before: {before!r}\n"
                        f"  after:  {after!r}")
    else:
        log(f"  {name}: status {status}, stty -a unchanged")


def held(session, check, timeout=SHOW_TIMEOUT, hold=HOLD):
    """Screenshots until `check(shot, failures)` has added no failure for
    `hold` seconds in a row, or the time is up: the last shot, its failures
    and the seconds it took to first hold."""
    started = time.monotonic()
    since = None
    while True:
        shot = session.screenshot()
        failures = []
        check(shot, failures)
        now = time.monotonic()
        if failures:
            since = None
        elif since is None:
            since = now
        if (since is not None and now - since >= hold) or now - started > timeout:
            return shot, failures, (since or now) - started
        time.sleep(0.1)


def save(shot, shots, session, what):
    path = os.path.join(shots, f"{session.terminal.name}-events-{what}.png")
    harness.save_png(shot, path)
    return path


def check_escape(session, g, shots, reference, failures):
    escape = harness.reference(LATE_ESCAPE, g.candidates[0], [2_000_000_000])[0]
    if not escape.escaped:
        raise RuntimeError(f"{LATE_ESCAPE.name} does not leave the disc in 2*10^9 passes")
    log(f"  escape: {LATE_ESCAPE.name} leaves the disc after {escape.passes} passes")
    start_run(session, "escape")
    session.display.type_answers(session.window, LATE_ESCAPE.answers())
    typed = time.monotonic()
    picture = [None]

    def picture_shown():
        shot = session.screenshot()
        if session.read("status-escape") is not None:
            return True  # over: too late to see it
        if int(harness.blue_mask(shot).sum()) > 1000:
            picture[0] = shot
            return True
        return False

    harness.wait_until(picture_shown, ESCAPE_DEADLINE, 0.05)
    if picture[0] is None:
        failures.append("escape: no picture was seen before the program ended")
        return
    seen = time.monotonic() - typed
    path = save(picture[0], shots, session, "escape-picture")
    log(f"  escape: {int(harness.blue_mask(picture[0]).sum())} blue pixels {seen:.1f} s after "
        f"the answers ({path})")
    end_of_run(session, "escape", failures, ESCAPE_DEADLINE)
    log(f"  escape: the program ended {time.monotonic() - typed:.1f} s after the answers")

    def message_alone(shot, found):
        if shot.shape != reference.shape:
            found.append(f"a window of {shot.shape[1]}x{shot.shape[0]}")
            return
        # The cursor stands at the start of the line below in both; it may blink.
        differs = (shot != reference).any(axis=2)
        x0, y0 = g.x, g.y + g.cell_h
        differs[y0:y0 + g.cell_h, x0:x0 + g.cell_w] = False
        if differs.any():
            found.append(f"{harness.describe_mask(differs)} differ")

    after, found, taken = held(session, message_alone)
    path = save(after, shots, session, "escape-after")
    if found:
        failures.append(f"escape ({path}): the screen is not \"{MESSAGE}\" alone as the shell "
                        f"shows it: {found[0]}")
    else:
        log(f"  escape: \"{MESSAGE}\" alone on the screen, as the shell shows it, after "
            f"{taken:.2f} s")


def visible(terminal, g, columns, rows, surface):
    """The part of the surface a window of columns x rows cells shows:
    sixel leaves the bottom text row empty."""
    text_rows = rows - 1 if terminal.pixels == "sixel" else rows
    return min(surface[0], columns * g.cell_w), min(surface[1], text_rows * g.cell_h)


def check_picture(session, g, surface, pixels, shown, what, shots, failures):
    """The blue pixels of the screen come to be exactly the spiral's within
    `shown` (width, height) at the text area's corner, and stay so."""
    w, h = shown

    def exact(shot, found):
        blue = harness.blue_mask(shot)
        want = np.zeros(blue.shape, dtype=bool)
        part = pixels[:h, :w][:blue.shape[0] - g.y, :blue.shape[1] - g.x]
        want[g.y:g.y + part.shape[0], g.x:g.x + part.shape[1]] = part
        if not np.array_equal(blue, want):
            found.append(f"not the spiral's {int(want.sum())} pixels in {w}x{h} of the "
                         f"{surface[0]}x{surface[1]} surface: missing "
                         f"{harness.describe_mask(want & ~blue)}; extra "
                         f"{harness.describe_mask(blue & ~want)}")

    shot, found, taken = held(session, exact)
    path = save(shot, shots, session, what)
    if found:
        failures.append(f"{what} ({path}): {found[0]}")
    else:
        log(f"  {what}: exact in {w}x{h} after {taken:.2f} s ({path})")


def resize(session, g, columns, rows):
    left, top, right, bottom = session.terminal.pad
    size = (left + right + columns * g.cell_w, top + bottom + rows * g.cell_h)
    session.display.run("xdotool", "windowsize", session.window, str(size[0]), str(size[1]))
    if not harness.wait_until(lambda: session.display.window_size(session.window) == size, 5):
        raise RuntimeError(f"the window did not become {size[0]}x{size[1]}")


def check_redraws(session, g, shots, failures):
    t = session.terminal
    surface = g.candidates[0]
    pixels = harness.reference(SPIRAL, surface, [SPIRAL_RUN])[0].mask
    start_run(session, "spiral")
    session.display.type_answers(session.window, SPIRAL.answers())
    check_picture(session, g, surface, pixels, surface, "spiral", shots, failures)
    for columns, rows, what in [(t.columns + 20, t.rows + 8, "larger"),
                                (t.columns * 5 // 8, t.rows * 7 // 12, "smaller"),
                                (t.columns, t.rows, "back")]:
        resize(session, g, columns, rows)
        check_picture(session, g, surface, pixels, visible(t, g, columns, rows, surface), what,
                      shots, failures)

    pid = program_pid(session)
    if pid is None:
        failures.append("stop: the program's process is not found")
        return
    os.kill(pid, signal.SIGTSTP)
    if not harness.wait_until(lambda: process_state(pid) == "T", 10):
        failures.append("stop: the program did not stop")
        return

    def picture_gone(shot, found):
        if harness.blue_mask(shot).any():
            found.append("the picture is still shown")

    stopped, found, taken = held(session, picture_gone)
    path = save(stopped, shots, session, "stopped")
    if found:
        failures.append(f"stop ({path}): {found[0]}")
    else:
        log(f"  stop: stopped, the shell's text screen after {taken:.2f} s ({path})")
    session.display.type_answers(session.window, ["fg"])
    check_picture(session, g, surface, pixels, surface, "continued", shots, failures)
    session.display.press(session.window)
    end_of_run(session, "spiral", failures)


def check(name, binary, job_shell, shots):
    t = TERMINALS[name]
    failures = []
    session = harness.Session(t, binary, 2, wrapper=wrapper(job_shell))
    try:
        g = harness.geometry(t, session.size)
        log(f"{name}: window {session.size[0]}x{session.size[1]}, text area "
            f"{g.text_w}x{g.text_h} at +{g.x}+{g.y}, cells {g.cell_w}x{g.cell_h}")
        if not harness.wait_until(lambda: session.read("reference") is not None, 10):
            raise harness.DidNotStart(f"{name} did not run the script")

        def message_shown(shot, found):
            if not (shot[g.y:g.y + g.cell_h, g.x:g.x + g.cell_w] != shot[-1, -1]).any():
                found.append("no text yet")

        reference, found, _ = held(session, message_shown)
        save(reference, shots, session, "reference")
        if found:
            raise RuntimeError(f"{name} did not show the shell's text")
        check_escape(session, g, shots, reference, failures)
        check_redraws(session, g, shots, failures)
        return failures
    finally:
        session.close()


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in TERMINALS:
        print(__doc__, file=sys.stderr)
        return 2
    name, binary, job_shell = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    shots = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix=f"kringelbold-{name}-")
    os.makedirs(shots, exist_ok=True)
    return harness.run_check(name, f"{name} events", shots,
                             lambda: check(name, binary, os.path.abspath(job_shell), shots))


if __name__ == "__main__":
    sys.exit(main())
