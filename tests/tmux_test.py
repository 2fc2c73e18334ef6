#!/usr/bin/env python3
"""The real program inside a real tmux: no kitty query reaches tmux (it
would land in the pane title), the screen shows the reference orbit's
pixels as braille cells and nothing else, and the pane is back in text
mode after a key, with every mode it had (the run starts from modes unlike
raw mode's). Once as tmux starts it, once as after sudo or ssh: TMUX
unset, TERM xterm-like, so only tmux's own answers tell.

Usage: tmux_test.py KRINGELBOLD
Exits 77 (skipped) when tmux is not installed."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import harness

SKIP = 77
# Modes unlike raw mode's in every field the program sets (the pty refuses
# c_cflag changes); `stty -a` before and after must agree.
UNUSUAL_MODES = "stty min 5 time 3 intr ^G 9600 iutf8"
ORBIT = harness.ORBITS["fixed_point"]
COLUMNS, ROWS = 80, 24
# The dots of a braille cell, 2 x 4 pixels: bit i of the character's offset
# from U+2800 is dot i + 1.
DOTS = np.array([[0x01, 0x08], [0x02, 0x10], [0x04, 0x20], [0x40, 0x80]])


def braille_screen(mask):
    """The text lines that show a pixel mask as braille cells, trailing
    blanks dropped as capture-pane drops them."""
    cells = (mask.reshape(ROWS, 4, COLUMNS, 2) * DOTS[None, :, None, :]).sum(axis=(1, 3))
    return ["".join(chr(0x2800 + int(c)) if c else " " for c in row).rstrip() for row in cells]


def main():
    if shutil.which("tmux") is None:
        print("SKIP: tmux is not installed")
        return SKIP
    binary = sys.argv[1]
    want = braille_screen(harness.reference(ORBIT, (2 * COLUMNS, 4 * ROWS), [1000])[0].mask)
    failures = []
    for name, environment in (("announced", ""), ("unannounced", "-u TMUX TERM=xterm-256color")):
        # A server of its own: another run of this test may share the machine.
        server = f"kringelbold-{name}-{os.getpid()}"
        failures += [f"{name}: {f}" for f in check(binary, environment, server, want)]
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("ok tmux")
    return 1 if failures else 0


def check(binary, environment, server, want):

    def tmux(*args):
        return subprocess.run(["tmux", "-L", server, *args], capture_output=True, text=True).stdout

    def wait_for(check, timeout=10):
        # Each look starts a tmux client, which the server serves beside the
        # program's queries: looks come ever less often, up to 0.4 s apart.
        deadline = time.monotonic() + timeout
        interval = 0.05
        while time.monotonic() < deadline:
            if check():
                return True
            time.sleep(interval)
            interval = min(2 * interval, 0.4)
        return False

    failures = []
    work = tempfile.mkdtemp(prefix="kringelbold-tmux-")
    before, after = os.path.join(work, "before"), os.path.join(work, "after")
    tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
         f"{UNUSUAL_MODES}; stty -a > {before}; env {environment} LC_ALL=C.UTF-8 {binary}; "
         f"s=$?; stty -a > {after}; echo status=$s; sleep 60")
    try:
        if not wait_for(lambda: "Erster Parameter (a):" in tmux("capture-pane", "-p")):
            failures.append("no first prompt")
        for answer in ORBIT.answers():
            tmux("send-keys", "-l", "--", answer)
            tmux("send-keys", "Enter")
            time.sleep(0.05)

        def screen():
            lines = [line.rstrip() for line in tmux("capture-pane", "-p").split("\n")]
            return lines + [""] * (ROWS - len(lines))
        if not wait_for(lambda: screen()[:ROWS] == want):
            shown = screen()
            wrong = [f"row {i}: {shown[i]!r}, not {want[i]!r}" for i in range(ROWS)
                     if shown[i] != want[i]]
            failures.append("the screen is not the orbit's braille cells: " + "; ".join(wrong[:4]))
        modes = tmux("display-message", "-p", "#{alternate_on} #{cursor_flag}").split()
        if modes != ["1", "0"]:
            failures.append(f"alternate screen and cursor while plotting: {modes}")
        title = tmux("display-message", "-p", "#{pane_title}")
        if "G" in title and "=" in title:
            failures.append(f"a query landed in the pane title: {title!r}")
        tmux("send-keys", "q")
        if not wait_for(lambda: "status=0" in tmux("capture-pane", "-p")):
            failures.append("no exit status 0 after the key:\n" + tmux("capture-pane", "-p"))
        modes = tmux("display-message", "-p", "#{alternate_on} #{cursor_flag}").split()
        if modes != ["0", "1"]:
            failures.append(f"alternate screen and cursor after the end: {modes}")
        stty = [read(before), read(after)]
        if "min = 5; time = 3;" not in stty[0]:
            failures.append(f"the modes at the start were not set: {stty[0]!r}")
        if stty[0] != stty[1]:
            failures.append(f"the terminal's modes changed:\n  before: {stty[0]!r}\n"
                            f"  after:  {stty[1]!r}")
    finally:
        tmux("kill-server")
        shutil.rmtree(work, ignore_errors=True)
    return failures


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


if __name__ == "__main__":
    sys.exit(main())
