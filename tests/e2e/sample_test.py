"""The sample run of a machine without a display (scripts/run-sample's
second half): from an environment with no DISPLAY it shows the window on a
virtual display, saves its picture, ends the run by closing the window, and
passes on the program's status."""

import os
import re
import struct
import subprocess
import sys
import zlib

import harness

SCRIPT = os.path.join(harness.REPO, "scripts", "show-without-display.py")


def read_png(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB PNG without
    interlacing, the only kind the script writes."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 2, 0)
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    rows = [raw[y * stride:(y + 1) * stride] for y in range(height)]
    assert all(row[0] == 0 for row in rows), "filtered rows"
    return width, height, [row[1:] for row in rows]


class SampleWithoutDisplay(harness.Case):
    def test_picture_of_the_window_and_status(self):
        png = self.path("window.png")
        sample = os.path.join(harness.REPO, "samples", "pattern.bmp")
        env = {"PATH": os.environ["PATH"], "HOME": self.dir, "LANG": "C.UTF-8"}
        result = subprocess.run([sys.executable, SCRIPT, "--program", self.target.program,
                                 "--expected", self.target.gray_expected, "--png", png, sample],
                                env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        # After the run's own lines, the script's line that names the picture.
        self.assert_output(result.stdout, *harness.run_lines("pattern.bmp", 320, 240, shown=True),
                           re.compile(b"\n[^\n]*" + re.escape(png.encode()) + b"[^\n]*\n"))
        with open(sample, "rb") as f:
            expected = bytes(g for row in self.target.expected_gray(f.read()) for g in row for _ in range(3))
        width, height, rows = read_png(png)
        self.assertEqual((width, height), (320, 240))
        self.assertEqual(b"".join(rows), expected)


if __name__ == "__main__":
    harness.main()
