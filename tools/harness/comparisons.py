"""The comparisons of a screenshot with an orbit's expected pixels."""

from dataclasses import dataclass

import numpy as np

from .common import log
from .orbits import grow, reference


BLUE = np.array([0, 0, 170], dtype=np.int16)
# Sixel colours are given in percent: 170 comes back as 67 % = 171.
BLUE_TOLERANCE = 3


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
