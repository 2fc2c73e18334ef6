"""The reference orbits: the cases of tests/orbits.txt and their pixels as
the reference orbit program computes them."""

import functools
import os
import subprocess
from dataclasses import dataclass

import numpy as np

from .screenshots import pnm_header


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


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
