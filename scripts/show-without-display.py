#!/usr/bin/env python3
"""Runs the program on a BMP where there is no display: on a private virtual
display, as a user would see it there. Saves the window's client area as a
PNG, checks it against the gray the program must show, closes the window as
a window manager would, and ends with the program's status."""

import argparse
import os
import struct
import subprocess
import sys
import time
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from harness import TITLE_PATTERN, Capture, VirtualDisplay, find_window, request_close  # noqa: E402


def expected_rows(tool, bitmap):
    """The gray image as the window must show it, rows from the top, each
    row a list of (red, green, blue)."""
    pixels = subprocess.run([tool, bitmap], check=True, capture_output=True).stdout
    with open(bitmap, "rb") as f:
        width, height = struct.unpack("<ii", f.read(26)[18:26])
    return [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


def write_png(path, rows):
    """rows of (red, green, blue) as an 8-bit RGB PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                + chunk(b"IEND", b""))


def window_rows(capture):
    """The captured client area as rows of (red, green, blue)."""
    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return ((value & mask) >> shift) * 255 // (mask >> shift)
    rows = []
    for y in range(capture.height):
        line = capture.row(y)
        values = [int.from_bytes(line[i:i + capture.pixel_size], capture.byte_order)
                  for i in range(0, len(line), capture.pixel_size)]
        rows.append([(channel(v, capture.red_mask), channel(v, capture.green_mask),
                      channel(v, capture.blue_mask)) for v in values])
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--expected", required=True, help="the tool that writes the expected gray")
    parser.add_argument("--png", required=True)
    parser.add_argument("bitmap")
    args = parser.parse_args()

    expected = expected_rows(args.expected, args.bitmap)
    with VirtualDisplay() as display:
        run = subprocess.Popen([args.program, args.bitmap], env=display.env)
        window = find_window(display.env, TITLE_PATTERN, timeout=120, running=lambda: run.poll() is None)
        if window is None:
            return run.wait()
        # The first paint may still be on its way.
        deadline = time.monotonic() + 30
        while True:
            shown = window_rows(Capture(display.env, window))
            if shown == expected or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        write_png(args.png, shown)
        request_close(display.env, window)
        status = run.wait()
    print()
    if shown != expected:
        print(f"show-without-display: the window does not show the expected gray; it is in {args.png}",
              file=sys.stderr)
        return 1
    print(f"There is no display here, so the window was shown on a virtual one; its picture is "
          f"{args.png}. To see the window itself, run the program where there is a display.")
    return status


if __name__ == "__main__":
    sys.exit(main())
