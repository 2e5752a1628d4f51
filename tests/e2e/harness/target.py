"""One build of the program: how to run it, what its texts look like in its
encoding, and the gray it must show."""

import collections
import functools
import json
import os
import struct
import subprocess
import tempfile

from .bitmaps import BGRX_MASKS, make_bmp, through_masks
from .texts import WINDOWS_HOST
from .wine import launcher_failed

__all__ = ["REPO", "TARGETS", "Target", "expected_pattern_gray", "shown_colours", "pattern_colours", "without_display"]

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


# The build targets, by the name the presets and CMake give them
# (SIMDGRAY_TARGET), from the one table of them in CMakePresets.json: whether
# each is a Windows build, whose texts are code page 932 with CR LF line
# ends; whether it is for 32-bit x86, whose processors may lack even SSE2;
# the system its release archive is named for, and the preset that builds
# that archive. "Adding a target" in
# docs/building.md lists every other place a target is named.
TargetRow = collections.namedtuple("TargetRow", "windows x86_32 archive_system release")


def _targets():
    with open(os.path.join(REPO, "CMakePresets.json"), encoding="utf-8") as f:
        table = json.load(f)["vendor"]["simdgray"]["targets"]
    return {name: TargetRow(windows=row["windows"], x86_32=row["x86_32"], archive_system=row["archiveSystem"],
                            release=row["release"])
            for name, row in table.items()}


TARGETS = _targets()


class Target:
    """A build named on the command line, one of TARGETS."""

    def __init__(self, name, program, runner=None, gray_expected=None):
        self.name = name
        self.program = os.path.abspath(program)
        self.runner = os.path.abspath(runner) if runner else None
        self.gray_expected = os.path.abspath(gray_expected) if gray_expected else None
        self.row = TARGETS[name]
        self.windows = self.row.windows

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

    def run(self, *args, cwd=None, timeout=120, env=None, stderr=subprocess.PIPE):
        """A run to its end with no input; stderr=subprocess.STDOUT puts both
        streams on one pipe. Under Wine, a run that Wine's launcher failed to
        start is started once more (see launcher_failed)."""
        def run_once():
            return subprocess.run(self.command(*args), cwd=cwd, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=stderr, timeout=timeout, env=env)
        result = run_once()
        if self.runner and launcher_failed(result.returncode, result.stdout, result.stderr or b""):
            result = run_once()
        return result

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
        always under Wine as the tables run it (scripts/wine-run's default,
        Japanese locale), on a Windows host only when the system locale is
        Japanese."""
        if not WINDOWS_HOST:
            return True
        import ctypes
        return ctypes.windll.kernel32.GetACP() == 932


@functools.lru_cache(maxsize=None)
def expected_pattern_gray(target, width, height):
    """The gray values the window shows for make_bmp(width, height), rows
    from the top down."""
    return target.expected_gray(make_bmp(width, height))


def shown_colours(gray, masks=BGRX_MASKS):
    """Rows of gray values as (red, green, blue) on the screen, drawn through
    the masks of the bitmap's header."""
    return [[through_masks(g, masks) for g in row] for row in gray]


def pattern_colours(target, width, height, masks=BGRX_MASKS):
    """The same for make_bmp(width, height) with a header of these masks."""
    return shown_colours(expected_pattern_gray(target, width, height), masks)


def without_display(env=None):
    """env (this process's environment by default) without DISPLAY."""
    return {k: v for k, v in (os.environ if env is None else env).items() if k != "DISPLAY"}
