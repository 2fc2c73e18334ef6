"""A run of the program in a terminal: the wrapper script that starts it,
typing the answers, and the check that names what failed."""

import os
import re
import shutil
import tempfile
import termios
import time

from .common import DidNotStart, NotInstalled, Unavailable, log, skip_or_fail, wait_until
from .displays import WaylandDisplay, XDisplay, stop
from .terminals import tmux_setup


# Modes unlike raw mode's in every field the program sets, and unlike a
# fresh pty's: a restore that leaves out a field shows in `stty -a`.
# Linux ptys refuse c_cflag changes, so cs7 parenb are tried on their own.
UNUSUAL_MODES = "stty min 5 time 3 intr ^G 9600 iutf8; stty cs7 parenb 2>/dev/null"


def wrapper_script(work, binary, runs):
    """A shell script that runs the program `runs` times, each time with the
    terminal's modes recorded before and after and the exit status; then it
    shows a line of text and waits to be ended. The first run starts from
    UNUSUAL_MODES, the others from the terminal's own."""
    lines = ["#!/bin/sh", "own=$(stty -g)"]
    for run in range(1, runs + 1):
        lines.append(UNUSUAL_MODES if run == 1 else 'stty "$own"')
        lines += [f"stty -a > {work}/stty-before-{run}",
                  f"tty > {work}/tty-{run}",
                  f"LC_ALL=C.UTF-8 {binary}",
                  "status=$?",
                  f"stty -a > {work}/stty-after-{run}",
                  f"echo $status > {work}/status-{run}.tmp",
                  f"mv {work}/status-{run}.tmp {work}/status-{run}",
                  f"echo Lauf {run} beendet: $status"]
    return write_wrapper(work, lines)


def write_wrapper(work, lines):
    """Writes `lines` as the executable wrapper.sh in `work`, ending it by
    waiting to be ended (the terminal must stay for its screenshots); its
    path."""
    path = os.path.join(work, "wrapper.sh")
    with open(path, "w") as f:
        f.write("\n".join(lines + ["exec sleep 3600"]) + "\n")
    os.chmod(path, 0o755)
    return path


def run_check(name, what, shots, check):
    """Runs `check()`, a list of failures, and reports them: 0 when there
    are none, 1 when there are, a skip (or under CI a failure) when the
    terminal cannot start here."""
    started = time.monotonic()
    try:
        failures = check()
    except Unavailable as e:
        return skip_or_fail(name, e)
    for f in failures:
        log(f"FAIL {name}: {f}")
    log(f"{'FAILED' if failures else 'ok'} {what} in {time.monotonic() - started:.0f} s; "
        f"screenshots in {shots}")
    return 1 if failures else 0


def unusual_modes_taken(stty):
    """Whether `stty -a` shows UNUSUAL_MODES (but for c_cflag)."""
    return (all(part in stty for part in ("min = 5;", "time = 3;", "intr = ^G;", "speed 9600 baud"))
            and re.search(r"(^|\s)iutf8(\s|$)", stty) is not None)


class Session:
    """One terminal on its own virtual display, running the wrapper."""

    def __init__(self, terminal, binary, runs, wrapper=None):
        """`wrapper(work, program, runs)` writes the script the terminal
        runs, as wrapper_script does (the default)."""
        self.terminal = terminal
        self.wrapper = wrapper or wrapper_script
        self.work = tempfile.mkdtemp(prefix=f"kringelbold-{terminal.name}-")
        os.chmod(self.work, 0o755)
        self.display = None
        self.process = None
        self.other_tmux = None
        try:
            self._start(binary, runs)
        except BaseException:
            self.close()
            raise

    def _start(self, binary, runs):
        t = self.terminal
        program = os.path.join(self.work, "kringelbold")
        shutil.copy(binary, program)
        os.chmod(program, 0o755)
        wrapper = self.wrapper(self.work, program, runs)
        home = os.path.join(self.work, "home")
        os.mkdir(home)
        if t.setup:
            t.setup(home)
        if t.tmux_socket is not None:
            tmux_setup(home, t.tmux_socket)
        if t.display == "wayland":
            self.display = WaylandDisplay(*t.screen)
            for root, dirs, files in os.walk(self.work):
                for name in dirs + files:
                    os.chown(os.path.join(root, name), *WaylandDisplay.USER)
            os.chown(self.work, *WaylandDisplay.USER)
        else:
            self.display = XDisplay(*t.screen)
        executable = t.command(["sh", wrapper], home)[0]
        if shutil.which(executable) is None:
            raise NotInstalled(f"{executable} is not installed")
        env = dict(t.env, HOME=home, **self._inherited())
        self.process = self.display.spawn(t.command(["sh", wrapper], home), env)
        self.window = self.display.find_window(self.process.pid)
        if self.window is None or self.process.poll() is not None:
            raise DidNotStart(f"{t.name} did not start a window")
        if not wait_until(lambda: os.path.exists(self.path("stty-before-1")), 15):
            raise DidNotStart(f"{t.name} did not run the program")
        # what is typed goes to the program only once the terminal shows it
        if t.tmux_socket is not None and not wait_until(lambda: self.tmux("list-clients"), 15):
            raise DidNotStart(f"{t.name} did not attach to tmux")
        self.size = self.display.window_size(self.window)

    def _inherited(self):
        """The variables of a shell inside tmux or screen that the terminal
        was opened from: for tmux, a pane of a server of its own, which
        runs until the session closes."""
        if self.terminal.inherits == "screen":
            return {"STY": "4242.pts-3.kringelbold"}
        if self.terminal.inherits != "tmux":
            return {}
        socket = self.path("other-tmux.socket")
        made = self.display.run("tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d",
                                "-P", "-F", "#{pid} #{pane_id}", "sleep 3600")
        if made.returncode != 0:
            raise DidNotStart(f"tmux did not start: {made.stderr.strip()}")
        self.other_tmux = socket
        server, pane = made.stdout.split()
        return {"TMUX": f"{socket},{server},0", "TMUX_PANE": pane}

    def path(self, name):
        return os.path.join(self.work, name)

    def read(self, name):
        try:
            with open(self.path(name)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def screenshot(self):
        return self.display.screenshot(self.window)

    def tmux(self, *args):
        """A tmux command to the server the program runs in."""
        return self.display.run("tmux", "-S", self.path("tmux.socket"), *args).stdout

    def answers_taken(self, run, timeout):
        """Waits until run `run` of the program has read all its answers and
        taken the terminal for graphics (its keyboard raw): typed keys are
        the terminal's to pass on, however long it takes, before anything
        else is asked of it. False on time-out."""
        name = (self.read(f"tty-{run}") or "").strip()
        if not name.startswith("/dev/"):
            return False
        fd = os.open(name, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return wait_until(lambda: not termios.tcgetattr(fd)[3] & termios.ICANON, timeout, 0.2)
        finally:
            os.close(fd)

    def screenshot_until(self, check, timeout, interval=0.1):
        """Screenshots until `check(shot, failures)` adds no failure, or the
        time is up: the last shot, the failures found in it, and the seconds
        it took."""
        started = time.monotonic()
        while True:
            begun = time.monotonic()
            shot = self.screenshot()
            failures = []
            check(shot, failures)
            elapsed = time.monotonic() - started
            if not failures or elapsed > timeout:
                return shot, failures, elapsed
            # A large window takes long to copy and check: the terminal gets
            # as long again to draw, however loaded the machine.
            time.sleep(max(interval, time.monotonic() - begun))

    def close(self):
        if self.process is not None:
            stop(self.process)
        for server in (self.other_tmux, self.terminal.tmux_socket is not None
                       and self.path("tmux.socket")):
            if server and self.display is not None:
                self.display.run("tmux", "-S", server, "kill-server")
        if self.display is not None:
            self.display.close()
        shutil.rmtree(self.work, ignore_errors=True)
