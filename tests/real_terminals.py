#!/usr/bin/env python3
"""The real program in real terminals (xterm as a VT340 with sixel, kitty),
on a virtual X display: answers typed as keys, a screenshot while the orbit
is drawn compared with the orbit's expected pixels, then a key and a check
that the terminal is back in text mode.

Usage: real_terminals.py KRINGELBOLD [xterm|kitty ...]
Exits 77 (skipped) only when a display or a terminal cannot be started."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
BLUE = (0, 0, 170)
# a = 1, b = 1 from (0, 0) is a cycle of six points in the window [-1, 3]^2.
ANSWERS = ["1", "1", "0", "0", "-1", "3", "-1", "3"]
CYCLE = [(1, 0), (2, 1), (2, 2), (1, 2), (0, 1), (0, 0)]


def log(*parts):
    print(*parts, flush=True)


def expected_pixels(width, height):
    """The pixels the plotter sets on a width x height surface."""
    pixels = set()
    w, h = width - 1, height - 1
    for x, y in CYCLE:
        l = int(w * (x + 1) / 4)
        m = h - int(h * (y + 1) / 4)
        if 0 < l < w and 0 < m < h:
            pixels.add((l, m))
    return pixels


def read_ppm(data):
    """(width, height, rows of RGB tuples) from a binary PPM."""
    fields, at = [], 0
    while len(fields) < 4:  # magic, width, height, maximum; comments skipped
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6", fields[0]
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    rows = []
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        rows.append([tuple(row[i:i + 3]) for i in range(0, len(row), 3)])
    return width, height, rows


def near(colour, target, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb gave no display")
        self.env = dict(os.environ, DISPLAY=":" + number)
        for _ in range(50):
            if subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("the display does not answer")

    def run(self, *args, **kwargs):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, **kwargs)

    def close(self):
        self.process.terminate()
        self.process.wait()


def terminal_command(name, program):
    if name == "xterm":
        return ["xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340",
                "-xrm", "XTerm*numColorRegisters: 256", "-xrm", "XTerm*allowWindowOps: true",
                "-geometry", "80x24+0+0", "-fa", "DejaVu Sans Mono", "-fs", "12",
                "-e", "sh", "-c", program]
    return ["kitty", "--config", "NONE", "-o", "linux_display_server=x11",
            "-o", "font_family=DejaVu Sans Mono", "-o", "font_size=12",
            "-o", "initial_window_width=80c", "-o", "initial_window_height=24c",
            "-o", "remember_window_size=no", "sh", "-c", program]


def find_window(display, pid):
    """The first viewable window of the process that stays."""
    seen = None
    for _ in range(100):
        ids = display.run("xdotool", "search", "--onlyvisible", "--pid", str(pid)).stdout.split()
        if ids and ids[-1] == seen:
            return seen
        seen = ids[-1] if ids else None
        time.sleep(0.2)
    return seen


def screenshot(display, window):
    xwd = subprocess.run(["xwd", "-id", window, "-silent"], env=display.env, capture_output=True)
    ppm = subprocess.run(["convert", "xwd:-", "ppm:-"], input=xwd.stdout, capture_output=True)
    return read_ppm(ppm.stdout)


def matching_surface(blue, rows, columns):
    """The surface size and offset whose expected pixels are exactly `blue`."""
    if not blue:
        return None
    bx = min(x for x, _ in blue)
    by = min(y for _, y in blue)
    for cell_w in range(5, 20):
        for cell_h in range(10, 40):
            for text_rows in (rows, rows - 1):
                width, height = columns * cell_w, text_rows * cell_h
                want = expected_pixels(width, height)
                ex = min(x for x, _ in want)
                ey = min(y for _, y in want)
                ox, oy = bx - ex, by - ey
                if {(x + ox, y + oy) for x, y in want} == blue:
                    return width, height, ox, oy
    return None


def check(name, binary):
    work = tempfile.mkdtemp(prefix="kringelbold-")
    status_file = os.path.join(work, "status")
    modes_file = os.path.join(work, "modes")
    program = (f"LC_ALL=C.UTF-8 {binary}; echo $? > {status_file}; "
               f"stty -a > {modes_file}; sleep 60")
    try:
        display = Display()
    except (OSError, RuntimeError) as e:
        log(f"SKIP {name}: no virtual display ({e})")
        return SKIP
    env = dict(display.env, LIBGL_ALWAYS_SOFTWARE="1")
    terminal = subprocess.Popen(terminal_command(name, program), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        window = find_window(display, terminal.pid)
        if window is None or terminal.poll() is not None:
            log(f"SKIP {name}: the terminal did not start")
            return SKIP
        time.sleep(0.5)
        display.run("xdotool", "windowfocus", window)
        for answer in ANSWERS:
            display.run("xdotool", "type", "--delay", "30", "--", answer)
            display.run("xdotool", "key", "Return")
            time.sleep(0.15)
        time.sleep(1.5)
        width, height, shot = screenshot(display, window)
        blue = {(x, y) for y in range(height) for x in range(width) if near(shot[y][x], BLUE)}
        found = matching_surface(blue, 24, 80)
        if found is None:
            failures.append(f"the blue pixels {sorted(blue)[:12]} are not the orbit's")
        else:
            sw, sh, ox, oy = found
            log(f"{name}: surface {sw}x{sh} at +{ox}+{oy}, {len(blue)} pixels of the orbit")
            others = [(x, y) for y in range(oy, min(oy + sh, height)) for x in range(ox, min(ox + sw, width))
                      if (x, y) not in blue and shot[y][x] != (0, 0, 0)]
            if others:
                failures.append(f"{len(others)} pixels of the surface are neither black nor the orbit, "
                                f"e.g. {others[0]} = {shot[others[0][1]][others[0][0]]}")
        display.run("xdotool", "key", "q")
        for _ in range(50):
            if os.path.exists(modes_file) and os.path.getsize(modes_file) > 0:
                break
            time.sleep(0.1)
        time.sleep(0.3)
        _, _, after = screenshot(display, window)
        if any(near(p, BLUE) for row in after for p in row):
            failures.append("the picture is still shown after the key")
        status = open(status_file).read().strip() if os.path.exists(status_file) else "none"
        if status != "0":
            failures.append(f"exit status {status}")
        modes = open(modes_file).read().split() if os.path.exists(modes_file) else []
        for mode in ("icanon", "echo", "isig", "icrnl"):
            if mode not in modes:
                failures.append(f"terminal mode {mode} not restored")
    finally:
        terminal.send_signal(signal.SIGTERM)
        try:
            terminal.wait(5)
        except subprocess.TimeoutExpired:
            terminal.kill()
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        log(f"FAIL {name}: {f}")
    if not failures:
        log(f"ok {name}")
    return 1 if failures else 0


def main():
    binary = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or ["xterm", "kitty"]
    results = []
    for name in names:
        if shutil.which(name) is None or shutil.which("Xvfb") is None:
            log(f"SKIP {name}: not installed")
            results.append(SKIP)
            continue
        results.append(check(name, binary))
    if any(r == 1 for r in results):
        return 1
    return SKIP if all(r == SKIP for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
