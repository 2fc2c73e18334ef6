"""The terminals: a started terminal, the pixel terminals as the tests and
tools/measure-terminals start them, and tmux inside one."""

import dataclasses
import os
import shlex
from dataclasses import dataclass, field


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
    # Variables the terminal inherits from a shell it was opened from:
    # "tmux" (TMUX and TMUX_PANE naming a pane of another tmux server) or
    # "screen" (STY).
    inherits: str = None


# ---------------------------------------------------------------------------
# The terminals that show device pixels, started the same way by the tests
# and by tools/measure-terminals.

FONT = "DejaVu Sans Mono"


def xterm_command(columns, rows):
    # As a user starts it for sixel, every resource as it comes: no window
    # operations (no CSI 14 t or 16 t answered), xterm's own colour registers.
    return lambda program, home: [
        "xterm", "-ti", "vt340", "-geometry", f"{columns}x{rows}+0+0", "-fa", FONT, "-fs", "12",
        "-e"] + program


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


def in_tmux(terminal, name, options="set -g allow-passthrough on\n", split=False,
            detached=False):
    """The same terminal running the program in tmux 3.3 or later, in a
    pane of the whole window or, with `split`, in the right half of it.
    With `detached`, the session is made detached at the terminal's size
    (as a script or a service makes it) and the terminal attaches to it:
    no client measured the pane when it was made."""
    def command(program, home):
        work = os.path.dirname(home)
        tmux = ["tmux", "-S", os.path.join(work, "tmux.socket"), "-f",
                os.path.join(home, "tmux.conf")]
        shell = " ".join(program)
        if detached:
            made = tmux + ["new-session", "-d", "-x", str(terminal.columns), "-y",
                           str(terminal.rows), shell]
            attach = tmux + ["attach"]
            return terminal.command(["sh", "-c", f"{shlex.join(made)} && exec {shlex.join(attach)}"],
                                    home)
        tmux += ["new-session"]
        if split:
            tmux += ["sleep 3600", ";", "split-window", "-h", shell]
        else:
            tmux += [shell]
        return terminal.command(tmux, home)
    left = terminal.columns // 2 + 1 if split else 0
    if detached:  # it would be destroyed at once; the session ends its server
        options += "set -g destroy-unattached off\n"
    return dataclasses.replace(terminal, name=name, command=command, tmux_socket=options,
                               pane=(left, terminal.columns - left))
