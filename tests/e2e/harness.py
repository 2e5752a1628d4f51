"""Shared pieces of the end-to-end tests: BMP fixtures, the texts the program
prints in each target's encoding, and running the program as a user would."""

import argparse
import functools
import os
import struct
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The program's console texts, as a user reads them.
NAME_LINE = "ファイル名 = [{}]\n"
SIZE_LINE = "ビットマップサイズ= {} x {}\n"
PROMPT = "Enterキーを押せば終わります..."
OPEN_FAILED = "エラー：ファイルのオープンに失敗.\n"
READ_FAILED = "エラー：ファイル読み込み.\n"
NOT_BITMAP = "エラー：BMPフォーマットでは無い.\n"
NOT_32_BIT = "エラー：32ビット ビットッマプではない.\n"
WIDTH_NOT_MULTIPLE_OF_4 = "エラー：幅が4 バイトの整数倍でない.\n"
PATH_TOO_LONG = "エラー：パスが長すぎる.\n"
SIZE_NOT_POSITIVE = "エラー：幅か高さが正でない.\n"
IMAGE_TOO_LARGE = "エラー：画像が大きすぎる.\n"
PIXEL_OFFSET_INVALID = "エラー：画素データの位置が不正.\n"
PIXELS_OUTSIDE_FILE = "エラー：画素データがファイルに収まらない.\n"
OUT_OF_MEMORY = "エラー：メモリ確保に失敗.\n"
NO_WINDOW = "エラー：ウィンドウの作成に失敗.\n"
DISPLAY_LOST = "エラー：ウィンドウの表示が失われた.\n"
WRITE_FAILED = "エラー：標準出力への書き込みに失敗.\n"

# The tests run on Linux, the Windows builds under Wine; the tables that need
# neither a display nor a pseudo-terminal also run on Windows itself.
WINDOWS_HOST = os.name == "nt"

# -1 as a process status: a POSIX parent, Wine's included, sees its low byte.
FAILURE_STATUS = 0xFFFFFFFF if WINDOWS_HOST else 255


def pattern_pixels(width, height):
    """Pixels in which every row and every column differ, reserved bytes set."""
    out = bytearray()
    for y in range(abs(height)):
        for x in range(abs(width)):
            out += bytes(((x * 37 + y * 11) & 255, (x * 5 + y * 71 + 3) & 255,
                          (x * 113 + y * 29 + 7) & 255, (x + y) & 255))
    return bytes(out)


def make_bmp(width, height, bits=32, pixels=None, offbits=54, bfsize=None, extra=b"",
             signature=b"BM", info_size=40, gap=None, compression=0):
    """A BMP file; every field can be made to lie. The gap between the first
    40 bytes of the info header and the pixels (the rest of a larger header,
    colour masks) follows bfOffBits unless given."""
    if pixels is None:
        row = (abs(width) * bits + 31) // 32 * 4
        pixels = pattern_pixels(width, height) if bits == 32 else bytes(row * abs(height))
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, 0, 0)
    if gap is None:
        gap = bytes(max(0, offbits - 54))
    body = info + gap + pixels
    size = 14 + len(body) if bfsize is None else bfsize
    return struct.pack("<2sIHHI", signature, size & 0xFFFFFFFF, 0, 0, offbits & 0xFFFFFFFF) + body + extra


class Target:
    """One build of the program: how to run it and what its texts look like."""

    def __init__(self, name, program, runner=None, gray_expected=None):
        self.name = name
        self.program = os.path.abspath(program)
        self.runner = os.path.abspath(runner) if runner else None
        self.gray_expected = os.path.abspath(gray_expected) if gray_expected else None
        self.windows = name.startswith("win")

    def text(self, *parts):
        """The bytes the program writes for these texts on this target."""
        joined = "".join(parts)
        if self.windows:
            return joined.replace("\n", "\r\n").encode("cp932")
        return joined.encode("utf-8")

    def command(self, *args):
        return self.host_command(self.program, *args)

    def host_command(self, *args):
        """A command of the target's system: under the runner (Wine) when
        there is one, as it is on a Windows host."""
        prefix = [self.runner] if self.runner else []
        return prefix + list(args)

    def run(self, *args, cwd=None, timeout=120, env=None):
        return subprocess.run(self.command(*args), cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                              env=env)

    def expected_gray(self, bmp):
        """The gray values the window must show for the BMP file's bytes,
        rows from the top of the picture down, as the kernel's scalar
        reference computes them (tests/gray_expected.cpp, run for this
        target)."""
        fd, path = tempfile.mkstemp(suffix=".bmp", prefix="simdgray-expected-")
        with os.fdopen(fd, "wb") as f:
            f.write(bmp)
        try:
            rgb = subprocess.run(self.host_command(self.gray_expected, path), stdin=subprocess.DEVNULL,
                                 capture_output=True, check=True, timeout=120).stdout
        finally:
            os.remove(path)
        width, height = struct.unpack("<ii", bmp[18:26])
        return [list(rgb[y * width * 3:(y + 1) * width * 3:3]) for y in range(height)]

    def program_windows_path(self):
        """The program's path as a Windows program sees it (under Wine, on
        its Z: drive)."""
        if WINDOWS_HOST:
            return self.program
        return "Z:" + self.program.replace("/", "\\")

    def wine_prefix(self):
        return os.environ.get("SIMDGRAY_WINEPREFIX", os.path.join(REPO, "build", "wineprefix"))

    def drive_c(self):
        """Where C:\\ lies for the program: the Wine prefix's drive_c (which
        exists once the program has run under it), or C:\\ itself on a
        Windows host."""
        if WINDOWS_HOST:
            return "C:\\"
        return os.path.join(self.wine_prefix(), "drive_c")

    def ansi_code_page_is_932(self):
        """Whether the program's command line and paths are in code page 932:
        always under Wine (scripts/wine-run's locale), on a Windows host only
        when the system locale is Japanese."""
        if not WINDOWS_HOST:
            return True
        import ctypes
        return ctypes.windll.kernel32.GetACP() == 932


@functools.lru_cache(maxsize=None)
def expected_pattern_gray(target, width, height):
    """The gray values the window shows for make_bmp(width, height), rows
    from the top down."""
    return target.expected_gray(make_bmp(width, height))


def parse_target():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--target", required=True, choices=["linux", "win32", "win64"])
    parser.add_argument("--runner")
    parser.add_argument("--gray-expected", help="tests/gray_expected.cpp, built for the target")
    args, rest = parser.parse_known_args()
    return Target(args.target, args.program, args.runner, args.gray_expected), [sys.argv[0]] + rest


def main(test_class_holder):
    """Runs the unittest cases of the calling module against the target named
    on the command line."""
    target, argv = parse_target()
    test_class_holder.TARGET = target
    unittest.main(module="__main__", argv=argv, verbosity=2)
