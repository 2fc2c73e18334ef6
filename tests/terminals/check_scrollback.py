#!/usr/bin/env python3
"""What a real terminal keeps to scroll back to after a run: a line printed
before the program started and the whole dialogue with its answers are in
the scrollback, in order, and the screen itself is blank.

kitty's remote control reads its scrollback as text (allowed for this test:
allow_remote_control and a socket to listen on); xterm prints it with its
print-everything action (bound to F9 for this test, printed by cat into a
file, without attributes); tmux gives its pane's history (capture-pane).
Otherwise the terminals start as they come.

Usage: check_scrollback.py TERMINAL KRINGELBOLD [SHOTS_DIR]
TERMINAL is kitty, xterm or tmux. Exits 77 (skipped) only when the display
or the terminal cannot start."""

import dataclasses
import os
import shutil
import subprocess
import sys
import tempfile
import time

import harness
from harness import log

MARK = "Zeile vor dem Start"
ORBIT = harness.ORBITS["fixed_point"]
TITLE = ["Kringelbold-Abbildung", "", "x -> |x| - b*y + a", "y -> x", ""]
PROMPTS = ["Erster Parameter (a):", "Zweiter Parameter (b):", "Startwert x:", "Startwert y:",
           "x-Untergrenze:", "x-Obergrenze:", "y-Untergrenze:", "y-Obergrenze:"]


def dialogue(answers):
    """The dialogue's fifteen lines as the screen shows them."""
    lines = list(TITLE)
    for i, (prompt, answer) in enumerate(zip(PROMPTS, answers)):
        if i in (2, 4):
            lines.append("")
        lines.append(f"{prompt} {answer}")
    return lines


def kept_in_order(text, want):
    """Whether the lines `want` follow one another in `text`'s lines (the
    trailing blanks of each dropped): the first line that is missing, or
    None."""
    lines = [line.rstrip() for line in text.split("\n")]
    for start in range(len(lines)):
        if lines[start] == want[0] and lines[start:start + len(want)] == want:
            return None
    for line in want:
        if line and line not in lines:
            return line
    return "(the lines are there, but not in this order)"


def wrapper(work, program, runs):
    """Prints the mark, runs the program once, records its status, then
    waits to be looked at without writing anything more."""
    return harness.write_wrapper(work, [
        "#!/bin/sh",
        f"printf '%s\\n' '{MARK}'",
        f"stty -a > {work}/stty-before-1",
        f"tty > {work}/tty-1",
        f"LC_ALL=C.UTF-8 {program}",
        f"echo $? > {work}/status.tmp",
        f"mv {work}/status.tmp {work}/status"])


def with_options(terminal, options):
    """The terminal started with `options` before the program it runs."""
    command = terminal.command

    def started(program, home):
        argv = command(program, home)
        at = argv.index("-e") if "-e" in argv else len(argv) - len(program)
        return argv[:at] + options(home) + argv[at:]
    return dataclasses.replace(terminal, command=started)


def kitty_options(home):
    return ["-o", "allow_remote_control=yes", "--listen-on",
            f"unix:{os.path.join(home, 'kitty.socket')}"]


def xterm_options(home):
    return ["-xrm", f"XTerm*printerCommand: cat > {os.path.join(home, 'printed.txt')}",
            "-xrm", "XTerm*printAttributes: 0",
            "-xrm", "XTerm*VT100.translations: #override <Key>F9: print-everything()"]


def kitty_text(session, extent):
    socket = os.path.join(session.work, "home", "kitty.socket")
    result = session.display.run("kitty", "@", "--to", f"unix:{socket}", "get-text",
                                 "--extent", extent)
    if result.returncode != 0:
        raise RuntimeError(f"kitty's remote control failed: {result.stderr}")
    return result.stdout


def xterm_text(session):
    printed = os.path.join(session.work, "home", "printed.txt")
    session.display.press(session.window, "F9")
    last = dialogue(ORBIT.answers())[-1]
    # cat writes what xterm prints as it comes: wait until the dialogue's
    # last line is there (or the time is up, when it is not kept at all).
    harness.wait_until(lambda: last in (read(printed) or ""), 10)
    return read(printed) or ""


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def run_in_x_terminal(name, binary, shots):
    terminal = harness.pixel_terminal(name, 80, 24)
    terminal = with_options(terminal, kitty_options if name == "kitty" else xterm_options)
    session = harness.Session(terminal, binary, 1, wrapper=wrapper)
    try:
        g = harness.geometry(terminal, session.size)
        session.display.type_answers(session.window, ORBIT.answers())
        if not session.answers_taken(1, 30):
            raise RuntimeError("the program did not take its answers")
        session.display.press(session.window)
        if not harness.wait_until(lambda: session.read("status") is not None, 20):
            raise RuntimeError("the program did not end after the key")
        failures = []
        status = session.read("status").strip()
        if status != "0":
            failures.append(f"exit status {status}")
        if name == "kitty":
            kept, screen = kitty_text(session, "all"), kitty_text(session, "screen")
            if screen.strip():
                failures.append(f"the screen is not blank: {screen.strip()!r}")
        else:
            kept = xterm_text(session)

        def blank(shot, found):
            lit, _ = harness.lit_cells(shot, g, shot[g.y + g.text_h - 1, g.x + g.text_w - 1])
            lit[0, 0] = False  # the cursor
            if lit.any():
                found.append(f"{int(lit.sum())} text cells show something")
        shot, found, _ = session.screenshot_until(blank, 10)
        path = os.path.join(shots, f"{name}-scrollback.png")
        harness.save_png(shot, path)
        failures += [f"the screen ({path}): {f}" for f in found]
        return failures, kept
    finally:
        session.close()


def run_in_tmux(binary):
    if shutil.which("tmux") is None:
        raise harness.NotInstalled("tmux is not installed")
    server = f"kringelbold-scrollback-{os.getpid()}"
    work = tempfile.mkdtemp(prefix="kringelbold-tmux-")

    def tmux(*args):
        return subprocess.run(["tmux", "-L", server, *args], capture_output=True,
                              text=True).stdout
    try:
        script = wrapper(work, binary, 1)
        tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", f"sh {script}")
        if not harness.wait_until(lambda: PROMPTS[0] in tmux("capture-pane", "-p"), 10):
            raise harness.DidNotStart("tmux did not run the program")
        for answer in ORBIT.answers():
            tmux("send-keys", "-l", "--", answer)
            tmux("send-keys", "Enter")
            time.sleep(0.05)
        if not harness.wait_until(lambda: tmux("display-message", "-p", "#{alternate_on}")
                                  .strip() == "1", 10):
            raise RuntimeError("the program did not start its graphics")
        tmux("send-keys", "q")
        if not harness.wait_until(lambda: os.path.exists(os.path.join(work, "status")), 10):
            raise RuntimeError("the program did not end after the key")
        failures = []
        screen = tmux("capture-pane", "-p")
        if screen.strip():
            failures.append(f"the screen is not blank: {screen.strip()!r}")
        return failures, tmux("capture-pane", "-p", "-S", "-", "-E", "-")
    finally:
        tmux("kill-server")
        shutil.rmtree(work, ignore_errors=True)


def check(name, binary, shots):
    if name == "tmux":
        failures, kept = run_in_tmux(binary)
    else:
        failures, kept = run_in_x_terminal(name, binary, shots)
    want = [MARK] + dialogue(ORBIT.answers())
    missing = kept_in_order(kept, want)
    if missing is not None:
        failures.append(f"not kept to scroll back to: {missing!r}; the text kept:\n{kept}")
    else:
        log(f"  {name}: the line before the start and the dialogue's {len(want) - 1} lines "
            f"are in the scrollback")
    return failures


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("kitty", "xterm", "tmux"):
        print(__doc__, file=sys.stderr)
        return 2
    name, binary = sys.argv[1], os.path.abspath(sys.argv[2])
    shots = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix=f"kringelbold-{name}-")
    os.makedirs(shots, exist_ok=True)
    return harness.run_check(name, f"{name} scrollback", shots,
                             lambda: check(name, binary, shots))


if __name__ == "__main__":
    sys.exit(main())
