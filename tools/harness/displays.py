"""The virtual displays the terminals run on: Xvfb and a headless sway."""

import json
import os
import shutil
import signal
import subprocess
import tempfile

from .common import DidNotStart, NotInstalled, wait_until
from .screenshots import parse_ppm, parse_xwd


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
