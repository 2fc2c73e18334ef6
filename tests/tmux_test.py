#!/usr/bin/env python3
"""The real program inside a real tmux: no kitty query reaches tmux (it
would land in the pane title), the orbit shows as braille cells where
expected, and the pane is back in text mode after a key, with every mode
it had (the run starts from modes unlike raw mode's). Once as tmux starts
it, once as after sudo or ssh: TMUX unset, TERM xterm-like, so only
tmux's own answers tell.

Usage: tmux_test.py KRINGELBOLD
Exits 77 (skipped) when tmux is not installed."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
ANSWERS = ["1", "1", "1", "1", "0", "2", "0", "2"]  # the fixed point (1, 1)
DOT = "\u2808"  # cell (12, 39) of 80 x 24 braille cells
# Modes unlike raw mode's in every field the program sets (the pty refuses
# c_cflag changes); `stty -a` before and after must agree.
UNUSUAL_MODES = "stty min 5 time 3 intr ^G 9600 iutf8"


def main():
    if shutil.which("tmux") is None:
        print("SKIP: tmux is not installed")
        return SKIP
    binary = sys.argv[1]
    failures = []
    for name, environment in (("announced", ""), ("unannounced", "-u TMUX TERM=xterm-256color")):
        failures += [f"{name}: {f}" for f in check(binary, environment, "kringelbold-" + name)]
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("ok tmux")
    return 1 if failures else 0


def check(binary, environment, server):

    def tmux(*args):
        return subprocess.run(["tmux", "-L", server, *args], capture_output=True, text=True).stdout

    def wait_for(check, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if check():
                return True
            time.sleep(0.05)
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
        for answer in ANSWERS:
            tmux("send-keys", "-l", "--", answer)
            tmux("send-keys", "Enter")
            time.sleep(0.05)

        def dot_shown():
            lines = tmux("capture-pane", "-p").split("\n")
            return len(lines) > 12 and lines[12][39:40] == DOT
        if not wait_for(dot_shown):
            failures.append("no braille dot at cell (12, 39):\n" + tmux("capture-pane", "-p"))
        modes = tmux("display-message", "-p", "#{alternate_on} #{cursor_flag}").split()
        if modes != ["1", "0"]:
            failures.append(f"alternate screen and cursor while plotting: {modes}")
        title = tmux("display-message", "-p", "#{pane_title}")
        if "G" in title and "=" in title:
            failures.append(f"a query landed in the pane title: {title!r}")
        others = [line for i, line in enumerate(tmux("capture-pane", "-p").split("\n"))
                  if line.strip() and i != 12]
        if others:
            failures.append(f"stray text on the screen: {others[:3]}")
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
