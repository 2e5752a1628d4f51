"""What the program writes and shows, as a user reads it (UTF-8 here;
Target.text encodes it for a build), the whole outputs of the usual endings
of a run built from it, and the texts as the program's source holds them."""

import os
import re

__all__ = [
    "NAME_LINE", "SIZE_LINE", "PROMPT", "OPEN_FAILED", "READ_FAILED", "NOT_BITMAP", "NOT_32_BIT",
    "WIDTH_NOT_MULTIPLE_OF_4", "PATH_TOO_LONG", "SIZE_NOT_POSITIVE", "IMAGE_TOO_LARGE",
    "PIXEL_OFFSET_INVALID", "PIXELS_OUTSIDE_FILE", "OUT_OF_MEMORY", "NO_WINDOW", "DISPLAY_LOST",
    "WRITE_FAILED", "PROCESSOR_UNSUPPORTED", "TITLE", "TITLE_PATTERN", "FILTER_TEXT", "TERMINAL_PROMPT", "NOT_FOUND",
    "WINDOWS_HOST", "FAILURE_STATUS", "COUNTER", "run_lines", "unshown_run", "shown_run", "refused",
    "source_texts", "usage", "version_line", "unknown_option",
]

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
PROCESSOR_UNSUPPORTED = "エラー：プロセッサがSSE2とSSE3に対応していない.\n"

# The display window's title, and an extended regular expression (xdotool's)
# that matches it alone.
TITLE = "表示ウィンドウ"
TITLE_PATTERN = "^" + TITLE + "$"

# The Open dialog's filter, and the question the Linux build asks in its
# terminal when there is no dialog to show.
FILTER_TEXT = "BMPファイル(*.bmp)"
TERMINAL_PROMPT = "開く [" + FILTER_TEXT + "]: "
NOT_FOUND = "ファイルが見つかりません。ファイル名を確認してください。\n"

# The tests run on Linux, the Windows builds under Wine; the tables that need
# neither a display nor a pseudo-terminal also run on Windows itself.
WINDOWS_HOST = os.name == "nt"

# -1 as a process status: a POSIX parent, Wine's included, sees its low byte.
FAILURE_STATUS = 0xFFFFFFFF if WINDOWS_HOST else 255

# Stands for the counter line in an expected output: one decimal number,
# whatever its value.
COUNTER = object()


def run_lines(name, width, height, shown=False):
    """Standard output of a run that loads and converts the file: its name,
    its size, the counter, and the prompt once the window shows."""
    return [NAME_LINE.format(name), SIZE_LINE.format(width, height), COUNTER] + ([PROMPT] if shown else [])


def unshown_run(name, width, height):
    """Standard output, standard error and status of a run that loads and
    converts the file and then finds no display."""
    return run_lines(name, width, height), NO_WINDOW, FAILURE_STATUS


def shown_run(name, width, height):
    """... of a run that showed the window and was ended by a key or a close."""
    return run_lines(name, width, height, shown=True), "", 0


def refused(message, name=None):
    """... of a run refused with message: after the name line when the file
    was opened (name given), before anything when it was not."""
    return [NAME_LINE.format(name)] if name is not None else [], message, FAILURE_STATUS


TEXTS_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "texts", "texts.h")


def source_texts():
    """Every text of texts/texts.h as it stands there, by constant name: the
    formats with their conversions, both variants of one that differs by
    target, in a list, a literal written in pieces joined, and \\n and \\0
    read as the characters they write."""
    with open(TEXTS_SOURCE, encoding="utf-8") as f:
        source = f.read()
    literal = r'"(?:[^"\\]|\\.)*"'
    texts = {}
    for name, pieces in re.findall(r'static const char (kText\w+)\[\] =((?:\s*' + literal + ')+);', source):
        text = "".join(piece[1:-1] for piece in re.findall(literal, pieces))
        texts.setdefault(name, []).append(text.replace("\\n", "\n").replace("\\0", "\0"))
    return texts


def usage(windows):
    """What --help prints, on a Windows build or elsewhere, as texts/texts.h
    holds it: the Windows usage is the one that names /?."""
    (text,) = [variant for variant in source_texts()["kTextUsage"] if ("/?" in variant) == windows]
    return text


def unknown_option(windows, option):
    """The line on standard error that refuses option, on a Windows build or
    elsewhere: the program as the usage names it."""
    program = "simdgray.exe" if windows else "simdgray"
    return "{0}: unknown option '{1}'; try '{0} --help'.\n".format(program, option)


def version_line(version):
    """What --version prints for the project's version X.Y.Z."""
    (text,) = source_texts()["kTextVersion"]
    return text.replace("%s", version)
