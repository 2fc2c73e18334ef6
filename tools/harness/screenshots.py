"""Screenshots: PPM and XWD images read into arrays, and saved as PNG."""

import subprocess

import numpy as np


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
