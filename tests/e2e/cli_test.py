"""The command-line run without a window: every message, every status, the
exact bytes on both streams, for the build named on the command line. The
runs get no X display, so a file that loads ends in the no-window error right
after its counter line (the window itself is display_test's)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import make_bmp

COUNTER = object()  # the counter line: one decimal number, whatever its value


def full_run(name, width, height):
    """Standard output, standard error and status of a run that loads and
    converts the file and then finds no display."""
    return ([harness.NAME_LINE.format(name), harness.SIZE_LINE.format(width, height), COUNTER],
            harness.NO_WINDOW, 255)


def refused(name, message):
    return [harness.NAME_LINE.format(name)], message


# name, file contents, expected standard output, expected standard error, status
FILE_CASES = [
    ("short file", b"BM\x36\x00\x00", *refused("f.bmp", harness.READ_FAILED), 255),
    ("empty file", b"", *refused("f.bmp", harness.READ_FAILED), 255),
    ("text file, not BM", b"this is plain text, not a bitmap\n", *refused("f.bmp", harness.NOT_BITMAP), 255),
    ("BA signature", make_bmp(8, 2, signature=b"BA"), *refused("f.bmp", harness.NOT_BITMAP), 255),
    ("bfSize 14", make_bmp(8, 2, bfsize=14), *refused("f.bmp", harness.READ_FAILED), 255),
    ("bfSize below 14", make_bmp(8, 2, bfsize=13), *refused("f.bmp", harness.READ_FAILED), 255),
    ("bfSize below the info header", make_bmp(8, 2, bfsize=40), *refused("f.bmp", harness.READ_FAILED), 255),
    ("bfSize larger than the file", make_bmp(8, 2, bfsize=54 + 64 + 100), *refused("f.bmp", harness.READ_FAILED), 255),
    ("bfSize near 4 GiB", make_bmp(8, 2, bfsize=0xFFFFFFF0), *refused("f.bmp", harness.READ_FAILED), 255),
    ("24-bit", make_bmp(8, 2, bits=24), *refused("f.bmp", harness.NOT_32_BIT), 255),
    ("24-bit, odd width", make_bmp(5, 2, bits=24), *refused("f.bmp", harness.NOT_32_BIT), 255),
    ("8-bit, odd width", make_bmp(7, 3, bits=8), *refused("f.bmp", harness.NOT_32_BIT), 255),
    ("width 6", make_bmp(6, 2), *refused("f.bmp", harness.WIDTH_NOT_MULTIPLE_OF_4), 255),
    ("width -6", make_bmp(-6, 2), *refused("f.bmp", harness.WIDTH_NOT_MULTIPLE_OF_4), 255),
    ("width 8", make_bmp(8, 2), *full_run("f.bmp", 8, 2)),
    ("width 4, one step", make_bmp(4, 1), *full_run("f.bmp", 4, 1)),
    ("top-down height", make_bmp(8, -2), *refused("f.bmp", harness.SIZE_NOT_POSITIVE), 255),
    ("width -8", make_bmp(-8, 2), *refused("f.bmp", harness.SIZE_NOT_POSITIVE), 255),
    ("width 0", make_bmp(0, 2), *refused("f.bmp", harness.SIZE_NOT_POSITIVE), 255),
    ("height 0", make_bmp(8, 0), *refused("f.bmp", harness.SIZE_NOT_POSITIVE), 255),
    ("most negative height", make_bmp(8, -2**31, pixels=bytes(64)), *refused("f.bmp", harness.SIZE_NOT_POSITIVE), 255),
    ("byte size wraps in 32 bits", make_bmp(65536, 16384, pixels=bytes(64)), *refused("f.bmp", harness.IMAGE_TOO_LARGE), 255),
    ("extra bytes after bfSize", make_bmp(8, 2, extra=b"\xff" * 100), *full_run("f.bmp", 8, 2)),
    ("bfOffBits beyond 54", make_bmp(8, 2, offbits=54 + 84, info_size=124), *full_run("f.bmp", 8, 2)),
    ("bfOffBits 0", make_bmp(8, 2, offbits=0), *refused("f.bmp", harness.PIXEL_OFFSET_INVALID), 255),
    ("bfOffBits inside the info header", make_bmp(8, 2, offbits=40), *refused("f.bmp", harness.PIXEL_OFFSET_INVALID), 255),
    ("bfOffBits beyond bfSize", make_bmp(8, 2, offbits=0x7FFFFFF0, gap=b""), *refused("f.bmp", harness.PIXELS_OUTSIDE_FILE), 255),
    ("pixels cut short", make_bmp(8, 2, pixels=bytes(60)), *refused("f.bmp", harness.PIXELS_OUTSIDE_FILE), 255),
    ("file cut in the info header", make_bmp(8, 2)[:30], *refused("f.bmp", harness.READ_FAILED), 255),
    ("file cut in the pixels", make_bmp(8, 2)[:80], *refused("f.bmp", harness.READ_FAILED), 255),
]


class CommandLine(unittest.TestCase):
    TARGET = None

    def setUp(self):
        self.target = CommandLine.TARGET
        self.dir = tempfile.mkdtemp(prefix="simdgray-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, relative, data):
        path = os.path.join(self.dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def check(self, result, stdout, stderr, status):
        self.assertEqual(result.stderr, self.target.text(stderr))
        if stdout and stdout[-1] is COUNTER:
            head = self.target.text(*stdout[:-1])
            newline = b"\r\n" if self.target.windows else b"\n"
            self.assertRegex(result.stdout, b"\\A" + re.escape(head) + b"counter= [0-9]+" + newline + b"\\Z")
        else:
            self.assertEqual(result.stdout, self.target.text(*stdout))
        self.assertEqual(result.returncode, status)

    def test_files(self):
        for name, data, stdout, stderr, status in FILE_CASES:
            with self.subTest(name):
                self.write("f.bmp", data)
                self.check(self.target.run("f.bmp", cwd=self.dir), stdout, stderr, status)

    def test_files_on_one_pipe(self):
        """Both streams on one pipe, as `>log 2>&1` or `2>&1 | less` give
        them: all of standard output first, then standard error, the order
        of the Windows runtime, which writes redirected streams at the end."""
        for name, data, stdout, stderr, status in FILE_CASES:
            with self.subTest(name):
                self.write("f.bmp", data)
                result = subprocess.run(self.target.command("f.bmp"), cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
                head = self.target.text(*[line for line in stdout if line is not COUNTER])
                newline = b"\r\n" if self.target.windows else b"\n"
                counter = b"counter= [0-9]+" + newline if stdout[-1] is COUNTER else b""
                self.assertRegex(result.stdout, b"\\A" + re.escape(head) + counter
                                 + re.escape(self.target.text(stderr)) + b"\\Z")
                self.assertEqual(result.returncode, status)

    def test_missing_file(self):
        self.check(self.target.run("missing.bmp", cwd=self.dir), [], harness.OPEN_FAILED, 255)

    def test_empty_path(self):
        self.check(self.target.run("", cwd=self.dir), [], harness.OPEN_FAILED, 255)

    def test_failure_status_is_minus_one(self):
        if not self.target.windows:
            self.skipTest("a POSIX status keeps only the low 8 bits, checked as 255 everywhere")
        # Wine hands a POSIX parent only the low byte; cmd sees the whole code.
        result = subprocess.run(self.target.host_command("cmd", "/c", self.target.program_windows_path()
                                 + " missing.bmp 2>nul & echo %errorlevel%"), cwd=self.dir,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(result.stdout.strip(), b"-1")

    def test_further_arguments_are_ignored(self):
        self.write("f.bmp", make_bmp(8, 2))
        self.check(self.target.run("f.bmp", "missing.bmp", "-x", cwd=self.dir), *full_run("f.bmp", 8, 2))

    def test_path_longer_than_259_bytes_is_refused(self):
        self.check(self.target.run("p" * 256 + ".bmp", cwd=self.dir), [], harness.PATH_TOO_LONG, 255)

    def test_path_of_259_bytes_is_taken_whole(self):
        # One byte under the limit: copied and opened, so the open fails.
        self.check(self.target.run("p" * 255 + ".bmp", cwd=self.dir), [], harness.OPEN_FAILED, 255)

    def test_name_line_shows_the_last_component(self):
        cases = [("sub/a.b.bmp", "a.b.bmp"), ("sub/noext", "noext"), ("sub/表.bmp", "表.bmp"),
                 ("ソフト/a.bmp", "a.bmp")]
        if not self.target.windows:
            # The longest name a POSIX file system allows still fits the splitter.
            cases.append(("n" * 251 + ".bmp", "n" * 251 + ".bmp"))
        for relative, shown in cases:
            with self.subTest(relative):
                self.write(relative, make_bmp(8, 2))
                self.check(self.target.run(relative, cwd=self.dir), *full_run(shown, 8, 2))

    def test_name_line_walks_double_byte_characters(self):
        """Under code page 932 the second byte of 表 is 0x5C, a backslash's
        value, and must not split the path."""
        if not self.target.windows:
            self.skipTest("drive letters and backslashes are Windows paths")
        if not self.target.ansi_code_page_is_932():
            self.skipTest("the system's ANSI code page is not 932")
        drive_c = self.target.drive_c()
        for relative, windows_path, shown in [
            ("simdgray-dir/表.bmp", "C:\\simdgray-dir\\表.bmp", "表.bmp"),
            ("ソフト/a.bmp", "C:\\ソフト\\a.bmp", "a.bmp"),
            ("simdgray-dir/表", "C:\\simdgray-dir\\表", "表"),
        ]:
            with self.subTest(windows_path):
                path = os.path.join(drive_c, relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(make_bmp(8, 2))
                try:
                    self.check(self.target.run(windows_path), *full_run(shown, 8, 2))
                finally:
                    os.remove(path)

    def test_name_part_too_long_for_the_splitter_leaves_the_brackets_empty(self):
        if not self.target.windows:
            self.skipTest("no POSIX file name reaches 256 bytes")
        # Windows drops trailing dots and spaces when it opens a file, so these
        # paths name f.bmp while the splitter sees a 257-byte file-name part or
        # a 258-byte extension.
        self.write("f.bmp", make_bmp(8, 2))
        for path in ["f.bmp" + "." * 254, "f.bmp" + " " * 254]:
            with self.subTest(repr(path[-8:])):
                self.check(self.target.run(path, cwd=self.dir), *full_run("", 8, 2))


if __name__ == "__main__":
    os.environ.pop("DISPLAY", None)
    harness.main(CommandLine)
