#!/usr/bin/env python3
"""The real program in one real terminal on a virtual display, seen the way
a user sees it: the answers typed as keys, screenshots compared with the
reference orbit's pixels until the picture is right (or the time is up), the
background checked for a second colour, then a key, the exit status and
the terminal's modes, the first run started from modes unlike raw mode's.

Usage: check_terminal.py TERMINAL KRINGELBOLD [SHOTS_DIR]
TERMINAL is one of the names in TERMINALS. Screenshots are kept in
SHOTS_DIR (default: a fresh folder under /tmp). Exits 77 (skipped) when
the display or the terminal is not installed, or does not come up; under
CI=true the latter fails."""

import dataclasses
import os
import re
import signal
import sys
import tempfile
import time

import numpy as np

import harness
from harness import CHAOTIC, FONT, SPIRAL, Terminal, log, pixel_terminal


def konsole_setup(home):
    profiles = os.path.join(home, ".local", "share", "konsole")
    os.makedirs(profiles)
    with open(os.path.join(profiles, "test.profile"), "w") as f:
        f.write("[General]\nName=test\nTerminalColumns=80\nTerminalRows=24\n"
                "TerminalMargin=0\nTerminalCenter=false\n"
                f"[Appearance]\nFont={FONT},12,-1,5,50,0,0,0,0,0\n"
                "[Scrolling]\nScrollBarPosition=2\n")
    config = os.path.join(home, ".config")
    os.makedirs(config)
    with open(os.path.join(config, "konsolerc"), "w") as f:
        f.write("[Desktop Entry]\nDefaultProfile=test.profile\n"
                "[KonsoleWindow]\nShowMenuBarByDefault=false\n"
                "[MainWindow]\nMenuBar=Disabled\nToolBarsMovable=Disabled\n"
                "[MainWindow][Toolbar mainToolBar]\nHidden=true\n"
                "[MainWindow][Toolbar sessionToolbar]\nHidden=true\n"
                "[TabBar]\nTabBarVisibility=AlwaysHideTabBar\n")


def konsole_command(program, home):
    return ["konsole", "--nofork", "--profile",
            os.path.join(home, ".local", "share", "konsole", "test.profile"),
            "--hide-menubar", "--hide-tabbar", "-e"] + program


def alacritty_command(program, home):
    return ["alacritty", "--config-file", "/dev/null", "-o", "font.size=12",
            "-o", f"font.normal.family={FONT}",
            "-o", "window.dimensions.columns=80", "-o", "window.dimensions.lines=24",
            "-e"] + program


def with_x_resource(terminal, name, resource):
    """The same X terminal started with one more X resource."""
    def command(program, home):
        argv = terminal.command(program, home)
        return argv[:1] + ["-xrm", resource] + argv[1:]
    return dataclasses.replace(terminal, name=name, command=command)


TERMINALS = {t.name: t for t in [
    pixel_terminal("xterm", 80, 24),
    # Answers with C1 controls: 0x9B for ESC [, 0x90 for ESC P and so on.
    with_x_resource(pixel_terminal("xterm", 80, 24), "xterm-8bit", "XTerm*eightBitControl: true"),
    pixel_terminal("kitty", 80, 24),
    pixel_terminal("kitty", 380, 112, screen=(3840, 2160), name="kitty-large"),
    pixel_terminal("foot", 80, 24),
    pixel_terminal("mlterm", 80, 24),
    # opened from a shell inside tmux or screen, with its variables
    dataclasses.replace(pixel_terminal("kitty", 80, 24), name="kitty-from-tmux", inherits="tmux"),
    dataclasses.replace(pixel_terminal("mlterm", 80, 24), name="mlterm-from-screen",
                        inherits="screen"),
    # its tool bar stays above the text area
    Terminal("konsole", "x11", 80, 24, konsole_command, env={"QT_QPA_PLATFORM": "xcb"},
             pad=(3, 32, 7, 0),
             setup=konsole_setup),
    Terminal("alacritty", "x11", 80, 24, alacritty_command, env={"LIBGL_ALWAYS_SOFTWARE": "1"},
             pixels="cells"),
    # tmux passing sixel on to the terminal around it
    harness.in_tmux(pixel_terminal("xterm", 80, 24), "tmux-xterm"),
    harness.in_tmux(pixel_terminal("xterm", 80, 24), "tmux-xterm-split", split=True),
    # the session made detached, the terminal attached to it later
    harness.in_tmux(pixel_terminal("xterm", 80, 24), "tmux-xterm-detached", detached=True),
    harness.in_tmux(pixel_terminal("foot", 80, 24), "tmux-foot"),
    harness.in_tmux(pixel_terminal("foot", 80, 24), "tmux-foot-split", split=True),
    # without passthrough: cells, as in tmux_test.py
    dataclasses.replace(harness.in_tmux(pixel_terminal("xterm", 80, 24), "tmux-xterm-no-passthrough",
                                        options=""), pixels="cells"),
]}


# The spiral has settled on its fixed point long before this many passes.
SPIRAL_RUN = 200_000
# The chaotic orbit's pixels: a long run bounds what may be shown, a short
# run's must nearly all be there (the program makes billions of passes before
# the screenshot).
LONG_RUN = 20_000_000
SHORT_RUN = 2_000_000


# How long a picture may take to show, and to go after the key, however
# loaded the machine: the checks end as soon as the picture is right.
PICTURE_TIMEOUT = 60
# kitty draws its 3800 x 2128 window in software: on two loaded cores a
# picture there takes about as long as the whole minute.
LARGE_PICTURE_TIMEOUT = 180
GONE_TIMEOUT = 15


def picture_timeout(terminal):
    return LARGE_PICTURE_TIMEOUT if terminal.screen[0] > 2000 else PICTURE_TIMEOUT


def picture_checked(session, run, name, shots, check):
    """Screenshots until `check(shot, failures, quiet)` passes or the time
    is up; the last one is kept and checked aloud. Returns its failures."""
    shot, _, taken = session.screenshot_until(lambda s, f: check(s, f, True),
                                              picture_timeout(session.terminal))
    path = os.path.join(shots, f"{session.terminal.name}-{run}-{name}.png")
    harness.save_png(shot, path)
    failures = []
    check(shot, failures, False)
    log(f"  run {run}: {path}, {'checked' if not failures else 'still wrong'} "
        f"after {taken:.1f} s")
    return [f"run {run} ({path}): {f}" for f in failures]


def back_from_another_window(session, g, shots, check):
    """tmux shows another window, which hides the picture, then the
    program's again: the picture is whole again."""
    session.tmux("new-window", "sleep 3600")
    if not harness.wait_until(lambda: not harness.blue_mask(session.screenshot()).any(), 10):
        return ["the picture is still shown with another tmux window in front"]
    time.sleep(0.5)  # hidden for a while: what it was sent meanwhile, tmux dropped
    session.tmux("select-window", "-t", ":0")
    log("  back from another tmux window:")
    return picture_checked(session, 1, "back", shots, check)


def terminate(session):
    """Ends the program with SIGTERM, as a fatal signal would; its exit
    status is then 128 + 15. Only our own copy of it is looked for."""
    program = session.path("kringelbold")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == program:
                os.kill(int(pid), signal.SIGTERM)
        except OSError:
            pass
    return "143"


def finish_run(session, run, shots, failures, ink=None, end=None, resized=False):
    """A key (or `end`, which says the exit status it brings) ends the run:
    status 0, the picture gone, the modes as before (`resized`: but for the
    size, which tmux changed meanwhile)."""
    name = session.terminal.name
    want_status = "0"
    if end is None:
        session.display.press(session.window)
    else:
        want_status = end(session)
    if not harness.wait_until(lambda: session.read(f"status-{run}") is not None, 10):
        failures.append(f"run {run}: the program did not end after the key")
        return

    def picture_left(shot, found):
        left = harness.blue_mask(shot)
        if ink is not None:
            left |= (np.abs(shot.astype(np.int16) - np.array(ink, np.int16)) <= 8).all(axis=2)
        if left.any():
            found.append(harness.describe_mask(left))

    after, left, taken = session.screenshot_until(picture_left, GONE_TIMEOUT)
    path = os.path.join(shots, f"{name}-{run}-after.png")
    harness.save_png(after, path)
    status = session.read(f"status-{run}").strip()
    if status != want_status:
        failures.append(f"run {run}: exit status {status}, not {want_status}")
    if left:
        failures.append(f"run {run}: the picture is still shown {taken:.1f} s after the end "
                        f"({left[0]}; {path})")
    before, after_modes = session.read(f"stty-before-{run}"), session.read(f"stty-after-{run}")
    if resized:
        before, after_modes = (re.sub(r"rows \d+; columns \d+; ", "", m or "")
                               for m in (before, after_modes))
    if run == 1 and not harness.unusual_modes_taken(before):
        failures.append(f"run {run}: the wrapper's modes were not set: {before!r}")
    if before != after_modes:
        failures.append(f"run {run}: the terminal's modes changed:\n  before: {before!r}\n"
                        f"  after:  {after_modes!r}")
    elif not left:
        log(f"  run {run}: status {status}, picture gone {taken:.1f} s after the end, "
            "stty -a unchanged")


def check(name, binary, shots):
    t = TERMINALS[name]
    pixels = t.pixels != "cells"
    runs = 2 if pixels else 1
    failures = []
    session = harness.Session(t, binary, runs)
    try:
        if t.tmux_socket is not None:
            # where tmux has put the pane, which a window that settled late
            # may have moved
            left, width = map(int, session.tmux(
                "display-message", "-p", "#{pane_left} #{pane_width}").split())
            t = dataclasses.replace(t, pane=(left, width))
            log(f"{name}: the program's tmux pane is {width} columns from column {left}")
        g = harness.geometry(t, session.size)
        log(f"{name}: window {session.size[0]}x{session.size[1]}, text area "
            f"{g.text_w}x{g.text_h} at +{g.x}+{g.y}, cells {g.cell_w}x{g.cell_h}")

        # The spiral: exact.
        ink = [None]

        def spiral(shot, found, quiet):
            if pixels:
                harness.check_exact(shot, g, SPIRAL, SPIRAL_RUN, found, quiet)
                harness.check_background(shot, g, found)
            else:
                ink[0] = harness.check_cells(shot, g, SPIRAL, SPIRAL_RUN, found, quiet)

        title = session.tmux("display-message", "-p", "#{pane_title}") if t.tmux_socket else None
        session.display.type_answers(session.window, SPIRAL.answers())
        log(f"  run 1, {SPIRAL.name} {' '.join(SPIRAL.answers())}, from modes unlike raw mode's")
        if not session.answers_taken(1, PICTURE_TIMEOUT):
            failures.append(f"run 1: the answers were not read in {PICTURE_TIMEOUT} s")
        failures += picture_checked(session, 1, "spiral", shots, spiral)
        if t.tmux_socket is not None and pixels:
            failures += back_from_another_window(session, g, shots, spiral)
        finish_run(session, 1, shots, failures, ink[0])
        if title is not None and session.tmux("display-message", "-p", "#{pane_title}") != title:
            failures.append("the pane's title changed: "
                            f"{session.tmux('display-message', '-p', '#{pane_title}')!r}")
        if not pixels:
            return failures

        # The chaotic orbit: bounds.
        if not harness.wait_until(lambda: session.read("stty-before-2") is not None, 10):
            failures.append("the second run did not start")
            return failures
        time.sleep(0.3)
        session.display.type_answers(session.window, CHAOTIC.answers())
        log(f"  run 2, {CHAOTIC.name} {' '.join(CHAOTIC.answers())}")
        if not session.answers_taken(2, PICTURE_TIMEOUT):
            failures.append(f"run 2: the answers were not read in {PICTURE_TIMEOUT} s")
        b = harness.bounds(CHAOTIC, g.candidates[0], SHORT_RUN, LONG_RUN)

        def chaotic_bounds(shot, found, quiet):
            harness.check_bounds(shot, g, b, found, quiet)
            harness.check_background(shot, g, found)

        failures += picture_checked(session, 2, "chaotic", shots, chaotic_bounds)
        # through tmux a fatal signal ends the second run: it too leaves no
        # image in the outer terminal
        finish_run(session, 2, shots, failures, end=terminate if t.tmux_socket else None)
        return failures
    finally:
        session.close()


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in TERMINALS:
        print(__doc__, file=sys.stderr)
        return 2
    name, binary = sys.argv[1], os.path.abspath(sys.argv[2])
    shots = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix=f"kringelbold-{name}-")
    os.makedirs(shots, exist_ok=True)
    return harness.run_check(name, name, shots, lambda: check(name, binary, shots))


if __name__ == "__main__":
    sys.exit(main())
