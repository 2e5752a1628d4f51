"""Shared pieces of the end-to-end tests: BMP fixtures, the texts the program
prints in each target's encoding, and running the program as a user would."""

import argparse
import os
import struct
import subprocess
import sys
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

FAILURE_STATUS = 255  # -1 as a process status: 0xFFFFFFFF on Windows, 255 here


def pattern_pixels(width, height):
    """Pixels in which every row and every column differ, reserved bytes set."""
    out = bytearray()
    for y in range(abs(height)):
        for x in range(abs(width)):
            out += bytes(((x * 37 + y * 11) & 255, (x * 5 + y * 71 + 3) & 255,
                          (x * 113 + y * 29 + 7) & 255, (x + y) & 255))
    return bytes(out)


def make_bmp(width, height, bits=32, pixels=None, offbits=54, bfsize=None, extra=b"",
             signature=b"BM", info_size=40, gap=None):
    """A BMP file; every field can be made to lie. The gap between the info
    header and the pixels follows bfOffBits unless given."""
    if pixels is None:
        row = (abs(width) * bits + 31) // 32 * 4
        pixels = pattern_pixels(width, height) if bits == 32 else bytes(row * abs(height))
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, 0, len(pixels), 2835,
                       2835, 0, 0)
    if gap is None:
        gap = bytes(max(0, offbits - 54))
    body = info + gap + pixels
    size = 14 + len(body) if bfsize is None else bfsize
    return struct.pack("<2sIHHI", signature, size & 0xFFFFFFFF, 0, 0, offbits & 0xFFFFFFFF) + body + extra


class Target:
    """One build of the program: how to run it and what its texts look like."""

    def __init__(self, name, program, runner=None):
        self.name = name
        self.program = os.path.abspath(program)
        self.runner = os.path.abspath(runner) if runner else None
        self.windows = name.startswith("win")

    def text(self, *parts):
        """The bytes the program writes for these texts on this target."""
        joined = "".join(parts)
        if self.windows:
            return joined.replace("\n", "\r\n").encode("cp932")
        return joined.encode("utf-8")

    def command(self, *args):
        prefix = [self.runner] if self.runner else []
        return prefix + [self.program] + list(args)

    def argument(self, text):
        """A command-line argument as the user types it; Wine hands it on in
        the ANSI code page (932)."""
        return text

    def run(self, *args, cwd=None, timeout=120, env=None):
        return subprocess.run(self.command(*args), cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                              env=env)

    def program_windows_path(self):
        """The program's path as a Windows program sees it (Wine's Z: drive)."""
        return "Z:" + self.program.replace("/", "\\")

    def wine_prefix(self):
        return os.environ.get("SIMDGRAY_WINEPREFIX", os.path.join(REPO, "build", "wineprefix"))

    def drive_c(self):
        """Where C:\\ of the Wine prefix lies; the prefix exists once the
        program has run under it."""
        return os.path.join(self.wine_prefix(), "drive_c")


def parse_target():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--target", required=True, choices=["linux", "win32", "win64"])
    parser.add_argument("--runner")
    args, rest = parser.parse_known_args()
    return Target(args.target, args.program, args.runner), [sys.argv[0]] + rest


def main(test_class_holder):
    """Runs the unittest cases of the calling module against the target named
    on the command line."""
    target, argv = parse_target()
    test_class_holder.TARGET = target
    unittest.main(module="__main__", argv=argv, verbosity=2)
