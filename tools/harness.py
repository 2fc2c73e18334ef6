"""Running the real program in real terminals on virtual displays: the
displays (Xvfb, a headless sway), the terminals, typing, screenshots, the
orbit's expected pixels and the comparisons of a screenshot with them.
The real-terminal tests and tools/measure-terminals both use it."""

import dataclasses
import functools
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import termios
import time
from dataclasses import dataclass, field

import numpy as np

SKIP = 77
BLUE = np.array([0, 0, 170], dtype=np.int16)
# Sixel colours are given in percent: 170 comes back as 67 % = 171.
BLUE_TOLERANCE = 3


class Unavailable(Exception):
    """The display or the terminal cannot start here: the test is skipped."""


class NotInstalled(Unavailable):
    """A program the test needs is not installed."""


class DidNotStart(Unavailable):
    """It is installed, but the display or the terminal did not come up, or
    the program did not start in it in time."""


def in_ci():
    """Whether this runs under CI (CI=true), where everything the tests
    need is installed: there only what is missing is a skip."""
    return os.environ.get("CI", "").lower() == "true"


def skip_or_fail(name, error):
    """The exit status for a test that could not run: a skip, or under CI a
    failure when what it needed was installed but did not come up."""
    if in_ci() and not isinstance(error, NotInstalled):
        log(f"FAIL {name}: {error} (under CI a terminal that is installed must come up)")
        return 1
    log(f"SKIP {name}: {error}")
    return SKIP


def log(*parts):
    print(*parts, flush=True)


def wait_until(check, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


# ---------------------------------------------------------------------------
# Orbits


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@dataclass(frozen=True)
class Orbit:
    name: str
    typed: tuple  # the eight answers, as typed at the prompts

    def answers(self):
        return list(self.typed)


def load_orbits(path=os.path.join(ROOT, "tests", "orbits.txt")):
    """The orbits every test draws, by name."""
    orbits = {}
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                orbits[words[0]] = Orbit(words[0], tuple(words[1:9]))
    return orbits


ORBITS = load_orbits()
SPIRAL, CHAOTIC = ORBITS["spiral"], ORBITS["chaotic"]


@dataclass
class Reference:
    """What the first `passes` passes of an orbit set on a surface."""
    mask: np.ndarray  # rows, then columns
    passes: int  # fewer than asked when the orbit left the disc
    escaped: bool
    half_set_at: int  # the pass after which half of the pixels were set
    most_set_at: int  # ... and 99 % of them


def reference_program():
    """The reference orbit program: as CTest names it, else the test build's."""
    program = os.environ.get("KRINGELBOLD_REFERENCE") or os.path.join(
        ROOT, "build", "test", "tests", "reference_orbit")
    if not os.access(program, os.X_OK):
        raise RuntimeError(f"no reference orbit program at {program}: build the tests "
                           "(tools/test) or name it in KRINGELBOLD_REFERENCE")
    return program


@functools.lru_cache(maxsize=None)
def _reference(orbit, size, passes):
    argv = [reference_program(), *orbit.answers(), f"{size[0]}x{size[1]}", *map(str, passes)]
    data = subprocess.run(argv, capture_output=True, check=True).stdout
    out, at = [], 0
    while at < len(data):
        (kind, width, height), comment, at = pnm_header(data, at, 3)
        if kind != b"P4":
            raise ValueError(f"the reference program wrote {kind!r}, not a PBM")
        width, height = int(width), int(height)
        row = (width + 7) // 8
        bits = np.frombuffer(data, np.uint8, row * height, at).reshape(height, row)
        at += row * height
        notes = dict(word.split("=", 1) for word in comment.split() if "=" in word)
        out.append(Reference(np.unpackbits(bits, axis=1)[:, :width].astype(bool),
                             int(notes["passes"]), notes["escaped"] == "1",
                             int(notes["half_set_at"]), int(notes["most_set_at"])))
    return out


def reference(orbit, size, passes):
    """For each number in `passes` (ascending), the pixels that the orbit's
    first passes set on a surface of size (width, height), as the
    reference program computes them from the map's definition. Asked
    again, it gives the same answer without asking the program: the
    results are shared, not copies."""
    return _reference(orbit, tuple(size), tuple(passes))


def grow(mask, steps):
    """The mask widened by `steps` pixels up, down, left and right."""
    out = mask.copy()
    for _ in range(steps):
        wider = out.copy()
        wider[1:] |= out[:-1]
        wider[:-1] |= out[1:]
        wider[:, 1:] |= out[:, :-1]
        wider[:, :-1] |= out[:, 1:]
        out = wider
    return out


# ---------------------------------------------------------------------------
# Screenshots


def pnm_header(data, at, count):
    """A PBM's or PPM's first `count` fields from `at`, the text of its
    comments, and where its pixels start."""
    fields, comments = [], []
    while len(fields) < count:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            end = data.index(b"\n", at)
            comments.append(data[at + 1:end].decode())
            at = end + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    return fields, " ".join(comments), at + 1


def parse_ppm(data):
    fields, _, at = pnm_header(data, 0, 4)
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError(f"not an 8-bit PPM: {fields}")
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data, np.uint8, width * height * 3, at).reshape(height, width, 3)


def parse_xwd(data):
    """An xwd dump of a 24- or 32-bit TrueColor window as rows of RGB,
    without the window's X border."""
    header = np.frombuffer(data, ">u4", 25)
    header_size, ncolors = int(header[0]), int(header[19])
    width, height = int(header[4]), int(header[5])
    byte_order, bits, line = int(header[7]), int(header[11]), int(header[12])
    masks = [int(m) for m in header[14:17]]
    if bits != 32:
        raise ValueError(f"xwd with {bits} bits per pixel")
    start = header_size + 12 * ncolors
    raw = np.frombuffer(data, "<u4" if byte_order == 0 else ">u4", line * height // 4, start)
    raw = raw.reshape(height, line // 4)[:, :width]
    out = np.empty((height, width, 3), np.uint8)
    for i, m in enumerate(masks):
        shift = (m & -m).bit_length() - 1
        out[:, :, i] = (raw & m) >> shift
    border = int(header[24])
    return out[border:height - border, border:width - border]


def save_png(image, path):
    """For people to look at: ImageMagick makes the PNG."""
    h, w, _ = image.shape
    header = f"P6 {w} {h} 255\n".encode()
    subprocess.run(["convert", "ppm:-", path], input=header + image.tobytes(), check=False)


# ---------------------------------------------------------------------------
# Displays


def drop_to(user_ids):
    return ["setpriv", f"--reuid={user_ids[0]}", f"--regid={user_ids[1]}", "--clear-groups"]


class XDisplay:
    """Xvfb on a display number it picks itself."""

    def __init__(self, width, height):
        if shutil.which("Xvfb") is None:
            raise NotInstalled("Xvfb is not installed")
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise DidNotStart("Xvfb gave no display")
        self.env = dict(os.environ, DISPLAY=":" + number)
        self.env.pop("WAYLAND_DISPLAY", None)
        if not wait_until(lambda: self.run("xdpyinfo").returncode == 0, 5):
            self.close()
            raise DidNotStart("the X display does not answer")

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True)

    def spawn(self, argv, env):
        return subprocess.Popen(argv, env=dict(self.env, **env), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def find_window(self, pid, timeout=20):
        """The terminal's window: the first viewable one of its process that
        stays (kitty maps a short-lived one first)."""
        seen = [None, 0]

        def stable():
            ids = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid)).stdout.split()
            last = ids[-1] if ids else None
            seen[1] = seen[1] + 1 if last is not None and last == seen[0] else 0
            seen[0] = last
            return last if seen[1] >= 2 else None

        return wait_until(stable, timeout, 0.2)

    def window_size(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self, window):
        xwd = subprocess.run(["xwd", "-id", window, "-silent"], env=self.env, capture_output=True)
        if xwd.returncode != 0:
            raise RuntimeError(f"xwd failed: {xwd.stderr.decode(errors='replace')}")
        return parse_xwd(xwd.stdout)

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", window)

    def type_answers(self, window, answers):
        self.focus(window)
        for answer in answers:
            self.run("xdotool", "type", "--delay", "20", "--", answer)
            self.run("xdotool", "key", "Return")

    def press(self, window, key="q"):
        self.focus(window)
        self.run("xdotool", "key", key)

    def close(self):
        stop(self.process)


class WaylandDisplay:
    """A headless sway with one output. sway refuses to run as root, so it
    and its clients run as nobody."""

    USER = (65534, 65534)

    def __init__(self, width, height):
        for tool in ("sway", "swaymsg", "grim", "wtype", "setpriv"):
            if shutil.which(tool) is None:
                raise NotInstalled(f"{tool} is not installed")
        self.root = tempfile.mkdtemp(prefix="kringelbold-sway-")
        os.chmod(self.root, 0o755)
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime, 0o700)
        os.chown(self.runtime, *self.USER)
        config = os.path.join(self.root, "config")
        with open(config, "w") as f:
            f.write("xwayland disable\n"
                    "default_border none\n"
                    "default_floating_border none\n"
                    f"output * mode --custom {width}x{height} bg #000000 solid_color\n"
                    "for_window [app_id=\".*\"] floating enable, move position 0 0\n")
        os.chmod(config, 0o644)
        self.env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": self.root,
                    "XDG_RUNTIME_DIR": self.runtime, "LANG": "C.UTF-8"}
        self.process = subprocess.Popen(
            drop_to(self.USER) + ["sway", "-c", config],
            env=dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                     WLR_RENDERER="pixman"),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

        def sockets():
            names = os.listdir(self.runtime)
            ipc = [n for n in names if n.startswith("sway-ipc")]
            wayland = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            return (ipc[0], wayland[0]) if ipc and wayland else None

        found = wait_until(sockets, 10)
        if not found or self.process.poll() is not None:
            self.close()
            raise DidNotStart("headless sway did not start")
        self.env.update(SWAYSOCK=os.path.join(self.runtime, found[0]), WAYLAND_DISPLAY=found[1])
        if not wait_until(lambda: self.run("swaymsg", "-t", "get_outputs").returncode == 0, 5):
            self.close()
            raise DidNotStart("headless sway does not answer")

    def run(self, *args, binary=False):
        return subprocess.run(drop_to(self.USER) + list(args), env=self.env, capture_output=True,
                              text=not binary)

    def spawn(self, argv, env):
        return subprocess.Popen(drop_to(self.USER) + argv, env=dict(self.env, **env),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def _node(self, pid):
        tree = json.loads(self.run("swaymsg", "-t", "get_tree").stdout or "{}")
        stack = [tree]
        while stack:
            node = stack.pop()
            if node.get("pid") == pid:
                return node
            stack += node.get("nodes", []) + node.get("floating_nodes", [])
        return None

    def find_window(self, pid, timeout=20):
        seen = [None, 0]

        def stable():
            node = self._node(pid)
            rect = (node["rect"]["x"], node["rect"]["y"], node["rect"]["width"],
                    node["rect"]["height"]) if node else None
            seen[1] = seen[1] + 1 if rect is not None and rect == seen[0] else 0
            seen[0] = rect
            return rect if seen[1] >= 2 else None

        return wait_until(stable, timeout, 0.2)

    def window_size(self, window):
        return window[2], window[3]

    def screenshot(self, window):
        x, y, w, h = window
        shot = self.run("grim", "-t", "ppm", "-g", f"{x},{y} {w}x{h}", "-", binary=True)
        if shot.returncode != 0:
            raise RuntimeError(f"grim failed: {shot.stderr.decode(errors='replace')}")
        return parse_ppm(shot.stdout)

    def type_answers(self, window, answers):
        # The first key is lost when it comes before the compositor has
        # taken wtype's new keymap: wait a little first.
        args = ["wtype", "-d", "15", "-s", "300"]
        for answer in answers:
            # wtype takes a leading dash for an option
            if answer.startswith("-"):
                args += ["-k", "minus"]
                answer = answer[1:]
            args += [answer, "-k", "Return"]
        self.run(*args)

    def press(self, window, key="q"):
        self.run("wtype", "-s", "300", key)

    def close(self):
        stop(self.process)
        shutil.rmtree(self.root, ignore_errors=True)


def stop(process):
    """Ends a process we started, and whatever it started in its session
    (each is started as the leader of a session of its own)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(5)
            return
        except subprocess.TimeoutExpired:
            pass


# ---------------------------------------------------------------------------
# Terminals


@dataclass
class Terminal:
    """How to start one terminal, and where its text area lies in its window."""
    name: str
    display: str  # "x11" or "wayland"
    columns: int
    rows: int
    command: object  # (program argv, home) -> argv
    env: dict = field(default_factory=dict)
    screen: tuple = (1280, 1024)
    pad: tuple = (0, 0, 0, 0)  # the window's edges around the text area: left, top, right, bottom
    setup: object = None  # (home) -> None: writes configuration files
    pixels: str = "kitty"  # "kitty", "sixel" or "cells": what the program draws there
    sixel_limit: tuple = None  # the terminal's largest sixel image
    pane: tuple = None  # the program's tmux pane: its first column and its width in cells
    tmux_socket: str = None  # under the session's folder, where tmux runs the program


# ---------------------------------------------------------------------------
# The terminals that show device pixels, started the same way by the tests
# and by tools/measure-terminals.

FONT = "DejaVu Sans Mono"


def xterm_command(columns, rows):
    return lambda program, home: [
        "xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340",
        "-xrm", "XTerm*numColorRegisters: 256", "-xrm", "XTerm*allowWindowOps: true",
        "-geometry", f"{columns}x{rows}+0+0", "-fa", FONT, "-fs", "12", "-e"] + program


def kitty_command(columns, rows):
    def command(program, home):
        return ["kitty", "--config", "NONE", "-o", "linux_display_server=x11",
                "-o", f"font_family={FONT}", "-o", "font_size=12",
                "-o", f"initial_window_width={columns}c", "-o", f"initial_window_height={rows}c",
                "-o", "remember_window_size=no", "-o", "window_padding_width=0"] + program
    return command


def foot_command(columns, rows):
    # Its own colours and font: what a user sees.
    return lambda program, home: ["foot", f"--window-size-chars={columns}x{rows}"] + program


def mlterm_command(columns, rows):
    return lambda program, home: [
        "mlterm", "--geometry", f"{columns}x{rows}+0+0", "--sbmod", "none", "-e"] + program


PIXEL_TERMINALS = {
    "xterm": dict(display="x11", command=xterm_command, pad=(2, 2, 2, 2), pixels="sixel",
                  sixel_limit=(1000, 1000)),
    "kitty": dict(display="x11", command=kitty_command, env={"LIBGL_ALWAYS_SOFTWARE": "1"}),
    "foot": dict(display="wayland", command=foot_command, pad=(2, 2, 2, 2), pixels="sixel"),
    "mlterm": dict(display="x11", command=mlterm_command, pad=(2, 2, 2, 2), pixels="sixel"),
}


def pixel_terminal(kind, columns, rows, screen=(1280, 1024), name=None):
    """xterm (as a VT340), kitty (software rendering), foot or mlterm at
    columns x rows cells on a screen of the given size."""
    launch = dict(PIXEL_TERMINALS[kind])
    command = launch.pop("command")(columns, rows)
    return Terminal(name or kind, launch.pop("display"), columns, rows, command, screen=screen,
                    **launch)


def tmux_setup(home, options):
    """tmux's configuration for a terminal that runs the program in tmux:
    no status line, the session gone with the terminal, the commands run by
    sh (nobody's login shell, under sway, refuses them), and `options`."""
    with open(os.path.join(home, "tmux.conf"), "w") as f:
        f.write("set -g status off\nset -g destroy-unattached on\nset -g default-shell /bin/sh\n"
                + options)


def in_tmux(terminal, name, options="set -g allow-passthrough on\n", split=False):
    """The same terminal running the program in tmux 3.3 or later, in a
    pane of the whole window or, with `split`, in the right half of it."""
    def command(program, home):
        work = os.path.dirname(home)
        tmux = ["tmux", "-S", os.path.join(work, "tmux.socket"), "-f",
                os.path.join(home, "tmux.conf"), "new-session"]
        shell = " ".join(program)
        if split:
            tmux += ["sleep 3600", ";", "split-window", "-h", shell]
        else:
            tmux += [shell]
        return terminal.command(tmux, home)
    left = terminal.columns // 2 + 1 if split else 0
    return dataclasses.replace(terminal, name=name, command=command, tmux_socket=options,
                               pane=(left, terminal.columns - left))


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
        env = dict(t.env, HOME=home)
        self.process = self.display.spawn(t.command(["sh", wrapper], home), env)
        self.window = self.display.find_window(self.process.pid)
        if self.window is None or self.process.poll() is not None:
            raise DidNotStart(f"{t.name} did not start a window")
        if not wait_until(lambda: os.path.exists(self.path("stty-before-1")), 15):
            raise DidNotStart(f"{t.name} did not run the program")
        self.size = self.display.window_size(self.window)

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
        if self.display is not None:
            self.display.close()
        shutil.rmtree(self.work, ignore_errors=True)


# ---------------------------------------------------------------------------
# Comparisons


def blue_mask(image):
    return (np.abs(image.astype(np.int16) - BLUE) <= BLUE_TOLERANCE).all(axis=2)


def colour_counts(pixels, most=6):
    """The colours of an (n, 3) array of pixels, most frequent first."""
    if len(pixels) == 0:
        return []
    colours, counts = np.unique(pixels.reshape(-1, 3), axis=0, return_counts=True)
    order = np.argsort(-counts)[:most]
    return [(tuple(int(v) for v in colours[i]), int(counts[i])) for i in order]


def describe_mask(mask, most=8):
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return "none"
    sample = ", ".join(f"({x},{y})" for x, y in list(zip(xs.tolist(), ys.tolist()))[:most])
    return (f"{len(xs)} in x {xs.min()}..{xs.max()}, y {ys.min()}..{ys.max()}, e.g. {sample}")


@dataclass
class Geometry:
    """The text area in the window, and the program's surface inside it."""
    x: int
    y: int
    cell_w: int
    cell_h: int
    text_w: int
    text_h: int
    candidates: list  # surface sizes (w, h) the program may have chosen


def geometry(terminal, size):
    """Cell size from the window's size: the text area is the window less
    the terminal's padding, whole cells."""
    left, top, right, bottom = terminal.pad
    cell_w = (size[0] - left - right) // terminal.columns
    cell_h = (size[1] - top - bottom) // terminal.rows
    text_w, text_h = terminal.columns * cell_w, terminal.rows * cell_h
    if terminal.pane:  # the program's text area is its pane's
        left += terminal.pane[0] * cell_w
        text_w = terminal.pane[1] * cell_w
    if terminal.pixels == "sixel":
        w, h = text_w, (terminal.rows - 1) * cell_h
        if terminal.sixel_limit:
            w, h = min(w, terminal.sixel_limit[0]), min(h, terminal.sixel_limit[1])
        candidates = [(w, h)]
    elif terminal.pixels == "cells":
        candidates = [(terminal.columns * 2, terminal.rows * 4)]
    else:
        candidates = [(text_w, text_h)]
    return Geometry(left, top, cell_w, cell_h, text_w, text_h, candidates)


def surface_pixels(blue, g, size):
    """The blue pixels over a surface of `size` at the text area's corner,
    and those elsewhere in the window."""
    w, h = size
    got = np.zeros((h, w), dtype=bool)
    area = blue[g.y:g.y + h, g.x:g.x + w]
    got[:area.shape[0], :area.shape[1]] = area
    outside = blue.copy()
    outside[g.y:g.y + h, g.x:g.x + w] = False
    return got, outside


def check_exact(image, g, orbit, passes, failures, quiet=False):
    """The blue pixels are exactly the orbit's, on the surface the program
    chose. Returns the surface size found, or None."""
    blue = blue_mask(image)
    wants = {size: reference(orbit, size, [passes])[0].mask for size in g.candidates}
    for size, want in wants.items():
        got, outside = surface_pixels(blue, g, size)
        if np.array_equal(got, want) and not outside.any():
            if not quiet:
                log(f"  exact: the {int(want.sum())} pixels of the orbit on the {size[0]}x{size[1]} "
                    f"surface at +{g.x}+{g.y}")
            return size
    size = g.candidates[0]
    want = wants[size]
    got, outside = surface_pixels(blue, g, size)
    failures.append(
        f"the blue pixels are not the orbit's on the {size[0]}x{size[1]} surface at "
        f"+{g.x}+{g.y}: {int(want.sum())} expected, {int(blue.sum())} blue; "
        f"missing {describe_mask(want & ~got)}; extra {describe_mask(got & ~want)}; "
        f"outside the surface {describe_mask(outside)}")
    return None


@dataclass
class Bounds:
    """For an orbit that keeps finding pixels: where a long run's pixels
    lie (widened by `spread`: the chaotic orbit's 4*10^9 passes set pixels
    at most 2 px from its first 2*10^7 passes' on 800x460 up to 3800x2128),
    and a short run's pixels, nearly all of which must be shown."""
    size: tuple
    short: int
    long_run: np.ndarray
    short_run: np.ndarray


def bounds(orbit, size, short, long, spread=2):
    short_run, long_run = (r.mask for r in reference(orbit, size, [short, long]))
    return Bounds(size, short, grow(long_run, spread), short_run)


def check_bounds(image, g, b, failures, quiet=False):
    """No pixel shown outside the long run's, and nearly all of the short
    run's shown."""
    got, outside = surface_pixels(blue_mask(image), g, b.size)
    stray = got & ~b.long_run
    shown = int((got & b.short_run).sum()) / max(1, int(b.short_run.sum()))
    if not quiet:
        log(f"  bounds: {int(got.sum())} blue pixels, {shown:.2%} of the first {b.short} passes' "
            f"{int(b.short_run.sum())}, {int(stray.sum())} outside the long run's")
    if stray.any() or outside.any():
        failures.append(f"blue pixels where the orbit never goes: {describe_mask(stray)}; "
                        f"outside the surface: {describe_mask(outside)}")
    if shown < 0.99:
        failures.append(f"only {shown:.2%} of the first {b.short} passes' pixels are shown")


def check_background(image, g, failures):
    """Every pixel of the text area that is not the orbit's has one colour."""
    area = image[g.y:g.y + g.text_h, g.x:g.x + g.text_w]
    rest = area[~blue_mask(area)]
    colours = colour_counts(rest)
    if len(colours) > 1:
        boxes = []
        main = np.array(colours[0][0])
        for colour, _ in colours[1:4]:
            boxes.append(f"{colour}: {describe_mask((area == colour).all(axis=2), 3)}")
        failures.append(f"the background has {len(colour_counts(rest, 1000))} colours, "
                        f"most common {colours}; besides {tuple(main)}: " + "; ".join(boxes))
    return colours[0][0] if colours else None


def lit_cells(image, g, background):
    """Which text cells show anything but the background colour."""
    area = image[g.y:g.y + g.text_h, g.x:g.x + g.text_w].astype(np.int16)
    differs = (np.abs(area - np.array(background, np.int16)) > 24).any(axis=2)
    rows, columns = g.text_h // g.cell_h, g.text_w // g.cell_w
    return differs.reshape(rows, g.cell_h, columns, g.cell_w).any(axis=(1, 3)), area


def check_cells(image, g, orbit, passes, failures, quiet=False):
    """A cell picture (2 x 4 pixels a cell): the cells that show a glyph
    are exactly those the orbit's pixels fall into, and the glyphs are drawn
    in a blue. Returns the glyphs' colour."""
    size = g.candidates[0]
    want_pixels = reference(orbit, size, [passes])[0].mask
    rows, columns = size[1] // 4, size[0] // 2
    want = want_pixels.reshape(rows, 4, columns, 2).any(axis=(1, 3))
    colours = colour_counts(image[g.y:g.y + g.text_h, g.x:g.x + g.text_w], 1)
    background = colours[0][0]
    got, area = lit_cells(image, g, background)
    if not np.array_equal(got, want):
        failures.append(f"the cells that show glyphs are not the orbit's: {int(want.sum())} "
                        f"expected, {int(got.sum())} shown; missing "
                        f"{describe_mask(want & ~got)}; extra {describe_mask(got & ~want)} "
                        "(cells: column, row)")
    elif not quiet:
        log(f"  cells: the {int(want.sum())} cells of the orbit's {int(want_pixels.sum())} "
            f"pixels show glyphs, on {background}")
    ink = area[(np.abs(area - np.array(background, np.int16)) > 24).any(axis=2)]
    if len(ink) == 0:
        failures.append("no glyph is shown")
        return None
    # Antialiased edges are blends with the background: the brightest ink
    # is the glyphs' own colour.
    colour = tuple(int(v) for v in ink[np.argmax(ink.sum(axis=1))])
    r, gr, b = colour
    if not (b > r + 32 and b >= gr):
        failures.append(f"the glyphs are drawn in {colour}, not in a blue")
    elif not quiet:
        log(f"  cells: glyphs in {colour}")
    return colour
