#!/usr/bin/env python3
"""The real program plotting through tmux (passthrough on) in a real
terminal while the user works elsewhere in the same tmux: no byte may
reach another program, and tmux may not be made to resize its window.

By CASE, with a recorder of every byte it is given (raw, unbuffered) as
the program the user works in:

  start    the recorder in a new pane split off the program's, which is
           active; the answers are sent to the program's pane by
           `tmux send-keys`, as from a script: nothing may arrive at the
           recorder from then until 3 s after the program took its
           keyboard; the spiral is drawn in braille cells (the terminal
           around tmux cannot be asked), cell for cell.

The others draw the spiral exact in a pane of the whole window first, then:

  split    `split-window -h`: the recorder in the new, active pane for 3 s
           while the spiral stays exact, clipped, in the program's
           narrower pane beside it; nothing may arrive.
  window   a second window made current, the recorder in it: nothing may
           arrive in 3 s; back in the program's window the spiral is
           whole again.
  popup    `display-popup -E` over the program's pane, the recorder in the
           popup, for 3 s, then closed: nothing may arrive. Whether the
           picture comes back after it is not judged: nothing tells the
           program that a popup was drawn over it.
  clients  a second tmux client of another size attached to the session
           from a pseudo-terminal that answers DA1 as a terminal does
           (tmux's default `window-size latest`): the window keeps the size
           it took at the attach, and once the pane has sent that client no
           picture for 2 s (within 20 s), it sends none for 3 s more.

Then the program's pane is made active again and a key ends the plot:
status 0, the picture gone, `stty -a` as before (the run starts from modes
unlike raw mode's).

Usage: check_tmux_elsewhere.py TERMINAL CASE KRINGELBOLD [SHOTS_DIR]
TERMINAL is xterm (-ti vt340) or foot. Exits 77 (skipped) when the display,
the terminal or tmux is not installed, or does not come up; under CI=true
the latter fails."""

import dataclasses
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

import numpy as np

import harness
from check_terminal import SPIRAL_RUN, finish_run, picture_checked
from harness import SPIRAL, WaylandDisplay, log, pixel_terminal

TERMINALS = ("xterm", "foot")
CASES = ("start", "split", "window", "popup", "clients")

# How long the other program is watched: the program's watch on its pane
# runs several times a second, so a leak shows many times over.
OBSERVE = 3.0
PICTURE_TIMEOUT = 60
# The second client: smaller than the terminal, so that the window shows
# whole in both.
SECOND_CLIENT = (60, 20)
# A terminal's DA1 answer, a VT220's without graphics.
SECOND_CLIENT_DA1 = b"\033[?62;22c"

RECORDER = r"""import os, sys
# Created once the terminal is raw: the recording has begun.
out = os.open(sys.argv[1] + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    data = os.read(0, 4096)
    if not data:
        break
    os.write(out, data)
"""


def wrapper(work, program, runs):
    """The usual wrapper, and beside it the recorder the other pane runs."""
    with open(os.path.join(work, "recorder.py"), "w") as f:
        f.write(RECORDER)
    return harness.wrapper_script(work, program, runs)


def recorder_command(session, name):
    """The shell command of a program that records every byte it is given,
    as a user's program in raw mode would take them, into `name`."""
    return (f"stty raw -echo; exec python3 -u {session.path('recorder.py')} "
            f"{session.path(name)}")


def recorder_started(session, name, failures):
    if harness.wait_until(lambda: os.path.exists(session.path(name)), 15):
        return True
    failures.append(f"the recorder in the {name} did not start")
    return False


# What each recorder had been given when its observation ended.
OBSERVED = {}


def observe_recorder(session, name, failures, also=None):
    """Watches the recorder for OBSERVE seconds (calling `also()` meanwhile,
    which returns failures: the first are kept); nothing may arrive."""
    began = time.monotonic()
    meanwhile = []
    while time.monotonic() - began < OBSERVE:
        if also is not None and not meanwhile:
            meanwhile = also()
        time.sleep(0.1)
    failures += meanwhile
    got = recorded(session, name)
    OBSERVED[name] = len(got)
    if got:
        failures.append(f"{len(got)} bytes arrived in the {name} in {OBSERVE:.0f} s: "
                        f"{printable(got)}")
    else:
        log(f"  {name}: nothing arrived in {time.monotonic() - began:.1f} s")


def recorded(session, name):
    """What the recorder `name` was given so far."""
    try:
        with open(session.path(name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def printable(data, most=200):
    """Bytes as `cat -v` shows them."""
    out = []
    for byte in data[:most]:
        if byte == 0x1b:
            out.append("^[")
        elif byte < 0x20:
            out.append("^" + chr(byte + 64))
        elif byte < 0x7f:
            out.append(chr(byte))
        else:
            out.append(f"\\x{byte:02x}")
    return "".join(out) + ("..." if len(data) > most else "")


def spiral_exact(g):
    def check(shot, found, quiet):
        harness.check_exact(shot, g, SPIRAL, SPIRAL_RUN, found, quiet)
        harness.check_background(shot, g, found)
    return check


def clipped_spiral(g, columns, rows):
    """The spiral's pixels, clipped to a pane of columns x rows cells at the
    text area's corner (sixel leaves the bottom row empty), and nothing else
    blue in the window."""
    surface = g.candidates[0]
    w, h = min(surface[0], columns * g.cell_w), min(surface[1], (rows - 1) * g.cell_h)
    pixels = harness.reference(SPIRAL, surface, [SPIRAL_RUN])[0].mask

    def check(shot, found, quiet=True):
        blue = harness.blue_mask(shot)
        want = np.zeros(blue.shape, dtype=bool)
        part = pixels[:h, :w][:blue.shape[0] - g.y, :blue.shape[1] - g.x]
        want[g.y:g.y + part.shape[0], g.x:g.x + part.shape[1]] = part
        if not np.array_equal(blue, want):
            found.append(f"not the spiral's {int(want.sum())} pixels clipped to {w}x{h}: "
                         f"missing {harness.describe_mask(want & ~blue)}; extra "
                         f"{harness.describe_mask(blue & ~want)}")
        elif not quiet:
            log(f"  the spiral's {int(want.sum())} pixels clipped to {w}x{h}, exact")
    return check


def pane_size(session, pane):
    return tuple(map(int, session.tmux("display-message", "-p", "-t", pane,
                                       "#{pane_width} #{pane_height}").split()))


def case_split(session, g, pane, shots, failures):
    session.tmux("split-window", "-h", "-t", pane, recorder_command(session, "split"))
    if not recorder_started(session, "split", failures):
        return
    columns, rows = pane_size(session, pane)
    log(f"  split: the program's pane is {columns}x{rows}, the recorder's is active")
    clipped = clipped_spiral(g, columns, rows)
    shot, found, taken = session.screenshot_until(lambda s, f: clipped(s, f), PICTURE_TIMEOUT)
    path = os.path.join(shots, f"{session.terminal.name}-beside.png")
    harness.save_png(shot, path)
    if found:
        failures.append(f"split ({path}): the picture beside the recorder: {found[0]}")
        return
    clipped(shot, [], quiet=False)

    def still_shown():
        found = []
        clipped(session.screenshot(), found)
        return [f"split: while recording, {f}" for f in found]

    observe_recorder(session, "split", failures, still_shown)
    session.tmux("select-pane", "-t", pane)


def case_window(session, g, pane, shots, failures):
    session.tmux("new-window", recorder_command(session, "window"))
    if not recorder_started(session, "window", failures):
        return
    if not harness.wait_until(lambda: not harness.blue_mask(session.screenshot()).any(), 10):
        failures.append("window: the picture is still shown with the other window current")
    observe_recorder(session, "window", failures)
    session.tmux("select-window", "-t", pane)
    log("  window: back in the program's window:")
    failures += picture_checked(session, 1, "window-back", shots, spiral_exact(g))


def case_popup(session, g, pane, shots, failures):
    client = session.tmux("list-clients", "-F", "#{client_name}").split()[0]
    # the command returns only once the popup is closed
    popup = session.display.spawn(["tmux", "-S", session.path("tmux.socket"), "display-popup",
                                   "-E", "-c", client, "-t", pane,
                                   recorder_command(session, "popup")], {})
    try:
        if not recorder_started(session, "popup", failures):
            return
        harness.save_png(session.screenshot(),
                         os.path.join(shots, f"{session.terminal.name}-open.png"))
        observe_recorder(session, "popup", failures)
        session.tmux("display-popup", "-C", "-c", client)
        try:
            popup.wait(10)
            log("  popup: closed")
        except subprocess.TimeoutExpired:
            failures.append("popup: it did not close")
        harness.save_png(session.screenshot(),
                         os.path.join(shots, f"{session.terminal.name}-closed.png"))
    finally:
        harness.stop(popup)


class SecondClient:
    """`tmux attach` in a pseudo-terminal of its own size, which keeps what
    tmux writes to it, with the time it came, and answers DA1 as a terminal
    does."""

    def __init__(self, session, columns, rows):
        argv = ["tmux", "-S", session.path("tmux.socket"), "attach"]
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TERM": "xterm-256color",
               "HOME": session.path("home"), "LANG": "C.UTF-8"}
        if isinstance(session.display, WaylandDisplay):
            argv = harness.drop_to(WaylandDisplay.USER) + argv
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        if isinstance(session.display, WaylandDisplay):
            os.chown(os.ttyname(slave), *WaylandDisplay.USER)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(master)
                os.login_tty(slave)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        os.close(slave)
        self.master = master
        self.received = bytearray()
        self.marks = []  # (time, length of received then)
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        scanned = 0
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received += data
                self.marks.append((time.monotonic(), len(self.received)))
                # a query split over two reads is found in the next
                start = max(0, scanned - 3)
                asked = len(re.findall(rb"\033\[0?c", bytes(self.received[start:])))
                scanned = len(self.received)
            for _ in range(asked):
                os.write(self.master, SECOND_CLIENT_DA1)

    def since(self, when):
        """What it was sent from monotonic time `when` on."""
        with self.lock:
            start = next((end for t, end in reversed(self.marks) if t < when), 0)
            return bytes(self.received[start:])

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if os.waitpid(self.pid, os.WNOHANG)[0] != 0:
                break
            time.sleep(0.05)
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)


SIXEL_IMAGE = re.compile(rb"\033P[0-9;]*q")
# After the attach the pane may be drawn anew; once it has sent no picture
# for QUIET seconds, it must send none for OBSERVE seconds more.
QUIET = 2.0
QUIET_TIMEOUT = 20


def case_clients(session, g, pane, shots, failures):
    def window_size():
        return session.tmux("display-message", "-p", "-t", pane,
                            "#{window_width}x#{window_height}").strip()

    alone = window_size()
    second = SecondClient(session, *SECOND_CLIENT)
    try:
        wanted = f"{SECOND_CLIENT[0]}x{SECOND_CLIENT[1]}"

        def attached():
            clients = session.tmux("list-clients", "-F", "#{client_name}").split()
            return len(clients) == 2 and window_size() == wanted

        if not harness.wait_until(attached, 15):
            failures.append(f"clients: the second client did not attach, or the window did not "
                            f"take its size {wanted} (window {window_size()})")
            return
        log(f"  clients: the second client is attached, the window {alone} -> {wanted}")
        attach = time.monotonic()
        sizes = [wanted]

        def sample():
            size = window_size()
            if sizes[-1] != size:
                sizes.append(size)

        def quiet():
            """QUIET s have passed since the attach without a picture: a
            redraw the attach calls for may come late on a loaded machine,
            and is not yet missing right after it."""
            sample()
            now = time.monotonic()
            return (now - attach >= QUIET
                    and not SIXEL_IMAGE.search(second.since(now - QUIET)))

        # the attach may call for a redraw or two; then nothing may come
        went_quiet = harness.wait_until(quiet, QUIET_TIMEOUT)
        began = time.monotonic()
        if went_quiet:
            while time.monotonic() - began < OBSERVE:
                sample()
                time.sleep(0.05)
        sent = second.since(attach)
        images = len(SIXEL_IMAGE.findall(sent))
        late = len(SIXEL_IMAGE.findall(second.since(began)))
        harness.save_png(session.screenshot(),
                         os.path.join(shots, f"{session.terminal.name}-attached.png"))
        if len(sizes) > 1:
            failures.append(f"clients: the window was resized {len(sizes) - 1} times in "
                            f"{time.monotonic() - attach:.1f} s after the attach: "
                            f"{' -> '.join(sizes[:12])}")
        if not went_quiet:
            failures.append(f"clients: the pane never went {QUIET:.0f} s without sending a "
                            f"picture: {images} pictures ({len(sent)} bytes) in "
                            f"{time.monotonic() - attach:.1f} s, with nothing new to show")
        elif late:
            failures.append(f"clients: the pane sent {late} pictures in the {OBSERVE:.0f} s "
                            f"after {QUIET:.0f} s without any, with nothing new to show")
        if len(sizes) == 1 and went_quiet and not late:
            log(f"  clients: the window stayed {wanted} for {time.monotonic() - attach:.1f} s; "
                f"the pane sent {images} picture(s) after the attach, {len(sent)} bytes, then "
                f"none for {time.monotonic() - began + QUIET:.1f} s")
    finally:
        second.close()
    if not harness.wait_until(lambda: window_size() == alone, 10):
        failures.append(f"clients: the window is {window_size()} after the second client left, "
                        f"not {alone}")


def case_start(session, g, pane, shots, failures):
    """The program started into a pane that is not the active one, its
    answers sent by tmux from a script: it cannot ask the terminal around
    tmux, so it draws braille cells."""
    session.tmux("split-window", "-h", "-t", pane, recorder_command(session, "start"))
    if not recorder_started(session, "start", failures):
        return
    columns, rows = pane_size(session, pane)
    cells = dataclasses.replace(g, text_w=columns * g.cell_w, text_h=rows * g.cell_h,
                                candidates=[(2 * columns, 4 * rows)])
    for answer in SPIRAL.answers():
        session.tmux("send-keys", "-t", pane, "-l", "--", answer)
        session.tmux("send-keys", "-t", pane, "Enter")
    log(f"  start: {SPIRAL.name} {' '.join(SPIRAL.answers())} sent to the program's pane, "
        "the recorder's active")
    if not session.answers_taken(1, PICTURE_TIMEOUT):
        failures.append(f"start: the answers were not read in {PICTURE_TIMEOUT} s")
    observe_recorder(session, "start", failures)
    ink = [None]

    def braille(shot, found, quiet):
        ink[0] = harness.check_cells(shot, cells, SPIRAL, SPIRAL_RUN, found, quiet)

    failures += picture_checked(session, 1, "cells", shots, braille)
    session.tmux("select-pane", "-t", pane)
    return ink[0]


# By case: what happens once the spiral is shown; the start case instead
# of the spiral.
RUNS = {"split": case_split, "window": case_window, "popup": case_popup,
        "clients": case_clients}


def check(name, case, binary, shots):
    if shutil.which("tmux") is None:
        raise harness.NotInstalled("tmux is not installed")
    t = harness.in_tmux(pixel_terminal(name, 80, 24), f"tmux-{name}-{case}")
    failures = []
    session = harness.Session(t, binary, 1, wrapper=wrapper)
    try:
        pane = session.tmux("display-message", "-p", "#{pane_id}").strip()
        left, width = map(int, session.tmux("display-message", "-p", "-t", pane,
                                            "#{pane_left} #{pane_width}").split())
        t = dataclasses.replace(t, pane=(left, width))
        g = harness.geometry(t, session.size)
        log(f"{t.name}: window {session.size[0]}x{session.size[1]}, pane {pane} of {width} "
            f"columns from column {left}, cells {g.cell_w}x{g.cell_h}")
        ink = None  # the glyphs' colour, where the program draws cells
        if case == "start":
            ink = case_start(session, g, pane, shots, failures)
        else:
            session.display.type_answers(session.window, SPIRAL.answers())
            log(f"  {SPIRAL.name} {' '.join(SPIRAL.answers())}, from modes unlike raw mode's")
            if not session.answers_taken(1, PICTURE_TIMEOUT):
                failures.append(f"the answers were not read in {PICTURE_TIMEOUT} s")
            failures += picture_checked(session, 1, "spiral", shots, spiral_exact(g))
            if failures:
                return failures
            RUNS[case](session, g, pane, shots, failures)
        # the key goes to the program's pane, whatever happened before
        session.tmux("select-window", "-t", pane)
        session.tmux("select-pane", "-t", pane)
        finish_run(session, 1, shots, failures, ink, resized=True)
        for other in ("start", "split", "window", "popup"):
            late = recorded(session, other)[OBSERVED.get(other, 0):]
            if late:
                failures.append(f"by the end, {len(late)} more bytes in the {other}: "
                                f"{printable(late)}")
        return failures
    finally:
        session.close()


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in TERMINALS or sys.argv[2] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    name, case, binary = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    shots = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix=f"kringelbold-{name}-")
    os.makedirs(shots, exist_ok=True)
    return harness.run_check(f"tmux-{name}-{case}", f"tmux-{name} {case}", shots,
                             lambda: check(name, case, binary, shots))


if __name__ == "__main__":
    sys.exit(main())
