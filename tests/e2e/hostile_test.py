"""Files made to break BMP readers, beyond those of cli_test's table: sizes and
offsets that wrap in 32 bits, boundaries one byte either side of a limit,
header fields that other readers trust and this one must not, and inputs that
are not regular files (a directory, refused at the open, and a pipe that
cannot seek). As in cli_test, the runs get no X display, so a file that loads
ends in the no-window error."""

import os
import shutil
import struct
import tempfile
import threading
import unittest

import cli_test
import harness
from cli_test import full_run, refused
from harness import make_bmp

# Offsets in the file of the info header fields the cases lie about.
BI_SIZE, BI_BIT_COUNT, BI_COMPRESSION, BI_SIZE_IMAGE, BI_CLR_USED = 14, 28, 30, 34, 46
BI_RLE8 = 1


def patched(data, offset, value, fmt="<I"):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


# name, file contents, expected standard output, expected standard error, status
HOSTILE_CASES = [
    # A body of bfSize - 14 bytes wraps to nearly 4 GiB when bfSize is below 14.
    ("bfSize 0", make_bmp(8, 2, bfsize=0), *refused("f.bmp", harness.READ_FAILED), 255),
    ("bfSize 0xFFFFFFFF", make_bmp(8, 2, bfsize=0xFFFFFFFF), *refused("f.bmp", harness.READ_FAILED), 255),
    ("the file header alone", make_bmp(8, 2)[:14], *refused("f.bmp", harness.READ_FAILED), 255),
    ("headers only, no pixels", make_bmp(4, 1, pixels=b""), *refused("f.bmp", harness.PIXELS_OUTSIDE_FILE), 255),
    ("bfSize one byte short of the pixels", make_bmp(8, 2, bfsize=54 + 63),
     *refused("f.bmp", harness.PIXELS_OUTSIDE_FILE), 255),
    # Bytes after bfSize are never used, even when the pixels would fit the file.
    ("pixels past bfSize but inside the file", make_bmp(8, 2, bfsize=54 + 32),
     *refused("f.bmp", harness.PIXELS_OUTSIDE_FILE), 255),
    ("bfOffBits 53", make_bmp(8, 2, offbits=53), *refused("f.bmp", harness.PIXEL_OFFSET_INVALID), 255),
    ("bfOffBits 13, below the file header", make_bmp(8, 2, offbits=13, gap=b""),
     *refused("f.bmp", harness.PIXEL_OFFSET_INVALID), 255),
    ("bfOffBits 0xFFFFFFFF", make_bmp(8, 2, offbits=0xFFFFFFFF, gap=b""),
     *refused("f.bmp", harness.PIXELS_OUTSIDE_FILE), 255),
    # bfOffBits - 14 + 64 is 4 in 32 bits: a check done in 32 bits passes.
    ("end of the pixels wraps in 32 bits", make_bmp(8, 2, offbits=0xFFFFFFD2, gap=b""),
     *refused("f.bmp", harness.PIXELS_OUTSIDE_FILE), 255),
    ("most negative width", make_bmp(-2**31, 2, pixels=bytes(64)), *refused("f.bmp", harness.SIZE_NOT_POSITIVE), 255),
    ("byte size exactly 4 GiB", make_bmp(2**30, 1, pixels=bytes(64)), *refused("f.bmp", harness.IMAGE_TOO_LARGE), 255),
    ("largest width", make_bmp(0x7FFFFFFC, 1, pixels=bytes(64)), *refused("f.bmp", harness.IMAGE_TOO_LARGE), 255),
    ("largest height", make_bmp(4, 0x7FFFFFFF, pixels=bytes(64)), *refused("f.bmp", harness.IMAGE_TOO_LARGE), 255),
    ("byte size just under 4 GiB", make_bmp(65532, 16384, pixels=bytes(64)),
     *refused("f.bmp", harness.PIXELS_OUTSIDE_FILE), 255),
    # The bit count is a 16-bit field: 0x0120 is not 32.
    ("bit count 0x0120", patched(make_bmp(8, 2), BI_BIT_COUNT, 0x0120, "<H"), *refused("f.bmp", harness.NOT_32_BIT), 255),
    ("bit count 0", make_bmp(8, 2, bits=0, pixels=bytes(64)), *refused("f.bmp", harness.NOT_32_BIT), 255),
    # Fields other readers size their reads by; this one reads none of them.
    ("biSize 0xFFFFFFFF", patched(make_bmp(8, 2), BI_SIZE, 0xFFFFFFFF), *full_run("f.bmp", 8, 2)),
    ("biSizeImage 0xFFFFFFFF", patched(make_bmp(8, 2), BI_SIZE_IMAGE, 0xFFFFFFFF), *full_run("f.bmp", 8, 2)),
    ("biClrUsed 0xFFFFFFFF", patched(make_bmp(8, 2), BI_CLR_USED, 0xFFFFFFFF), *full_run("f.bmp", 8, 2)),
    ("RLE8 compression on 32 bits", patched(make_bmp(8, 2), BI_COMPRESSION, BI_RLE8), *full_run("f.bmp", 8, 2)),
]

# Through a pipe the file cannot be measured before the body block is
# allocated, so only the body read stands between bfSize and the pixels.
PIPE_CASES = [
    ("whole image", make_bmp(8, 2), *full_run("f.bmp", 8, 2)),
    ("bfSize larger than what comes", make_bmp(8, 2, bfsize=54 + 64 + 100), *refused("f.bmp", harness.READ_FAILED), 255),
    ("cut in the pixels", make_bmp(8, 2)[:80], *refused("f.bmp", harness.READ_FAILED), 255),
    ("cut in the info header", make_bmp(8, 2)[:30], *refused("f.bmp", harness.READ_FAILED), 255),
    ("pixels past bfSize", make_bmp(8, 2, bfsize=54 + 32), *refused("f.bmp", harness.PIXELS_OUTSIDE_FILE), 255),
]
# A body block of nearly 4 GiB may or may not be granted; either way the run
# must end in one error line.
PIPE_NEAR_4_GIB = make_bmp(8, 2, bfsize=0xFFFFFFF0)


def fixture_files():
    """Every file these tests feed the program, as seeds for the fuzzer."""
    return [case[1] for case in HOSTILE_CASES + PIPE_CASES] + [PIPE_NEAR_4_GIB]


class HostileInput(unittest.TestCase):
    TARGET = None
    check = cli_test.CommandLine.check
    write = cli_test.CommandLine.write

    def setUp(self):
        self.target = HostileInput.TARGET
        self.dir = tempfile.mkdtemp(prefix="simdgray-hostile-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_through_pipe(self, data):
        """Runs the program on a named pipe that a thread fills with data."""
        path = os.path.join(self.dir, "f.bmp")
        os.mkfifo(path)

        def feed():
            try:
                with open(path, "wb") as f:
                    f.write(data)
            except BrokenPipeError:
                pass

        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        result = self.target.run("f.bmp", cwd=self.dir)
        writer.join(timeout=10)
        os.remove(path)
        return result

    def test_files(self):
        for name, data, stdout, stderr, status in HOSTILE_CASES:
            with self.subTest(name):
                self.write("f.bmp", data)
                self.check(self.target.run("f.bmp", cwd=self.dir), stdout, stderr, status)

    def test_directory(self):
        # Windows cannot open a folder as a file: the open fails before the
        # name line, on every target.
        os.mkdir(os.path.join(self.dir, "d.bmp"))
        for path in ["d.bmp", "d.bmp/"]:
            with self.subTest(path):
                self.check(self.target.run(path, cwd=self.dir), [], harness.OPEN_FAILED, 255)

    def test_pipes(self):
        if self.target.windows:
            self.skipTest("a POSIX named pipe is no file to a Windows program")
        for name, data, stdout, stderr, status in PIPE_CASES:
            with self.subTest(name):
                self.check(self.run_through_pipe(data), stdout, stderr, status)

    def test_pipe_claiming_nearly_4_gib(self):
        if self.target.windows:
            self.skipTest("a POSIX named pipe is no file to a Windows program")
        result = self.run_through_pipe(PIPE_NEAR_4_GIB)
        self.assertEqual(result.stdout, self.target.text(harness.NAME_LINE.format("f.bmp")))
        self.assertIn(result.stderr, [self.target.text(harness.READ_FAILED),
                                      self.target.text(harness.OUT_OF_MEMORY)])
        self.assertEqual(result.returncode, 255)


if __name__ == "__main__":
    os.environ.pop("DISPLAY", None)
    harness.main(HostileInput)
