"""The display window and the end of a run, for the build named on the
command line, on a private Xvfb display: the pixels of the window against
the scalar reference, the window's title and size, every way of ending the
run with the exact bytes it writes, the console keys through a terminal
(Linux) or Wine's console window (Windows), and a run with no display."""

import fcntl
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import types
import unittest

import harness
import xwindow
from harness import make_bmp
from wine_session import PrivateWinePrefix
from xvfb import VirtualDisplay

TITLE = "表示ウィンドウ"
TITLE_PATTERN = "^" + re.escape(TITLE) + "$"
WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_SYSMENU, WS_CAPTION = (
    0x00040000, 0x00020000, 0x00010000, 0x00080000, 0x00C00000)
BI_RGB, BI_RLE8, BI_BITFIELDS, BI_ALPHABITFIELDS = 0, 1, 3, 6
LCS_SRGB, LCS_GM_IMAGES = 0x73524742, 4

# Red, green and blue masks of a bitmap pixel read as one little-endian value.
BGRX_MASKS = (0x00FF0000, 0x0000FF00, 0x000000FF)
# Red from the byte that is 0 in every gray pixel: a window that shows any
# red has not drawn through the masks.
RED_FROM_TOP_BYTE = (0xFF000000, 0x0000FF00, 0x000000FF)
# Fields wider and narrower than the 8 bits the screen takes.
FIELDS_OF_10_6_5_BITS = (0x3FF00000, 0x000007E0, 0x0000001F)


def shown_image(width, height):
    """The gray of the pattern fixture, rows from the top of the window down."""
    return harness.expected_pattern_gray(DisplayTest.TARGET, width, height)


def through_masks(gray, masks):
    """The colour shown for a gray pixel, bytes (Y, Y, Y, 0) in memory, drawn
    through red, green and blue masks: a field wider than 8 bits gives its
    top 8, a narrower one is moved to the top with its bits repeated once
    below them."""
    pixel = gray * 0x010101

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        length = bin(mask).count("1")
        field = pixel >> shift & (1 << length) - 1
        if length >= 8:
            return field >> length - 8
        field <<= 8 - length
        return field | field >> length
    return tuple(channel(mask) for mask in masks)


def shown_colours(width, height, masks=BGRX_MASKS):
    """(red, green, blue) of the window's pixels for the pattern fixture whose
    bitmap header gives these masks, rows from the top down."""
    return [[through_masks(gray, masks) for gray in row] for row in shown_image(width, height)]


def masks_after_header(masks):
    """make_bmp options for a 40-byte info header followed by three masks, as
    older writers make them."""
    return dict(compression=BI_BITFIELDS, offbits=54 + 12, gap=struct.pack("<3I", *masks))


def v5_header(masks, alpha_mask, compression=BI_BITFIELDS):
    """make_bmp options for the 124-byte V5 info header as ImageMagick writes
    it for a 32-bit image: the four masks, the sRGB colour space with its
    primaries in 2.30 fixed point and gamma 1/2.2 in 16.16, the perceptual
    intent, no profile; the pixels right after it."""
    primaries = [(0.64, 0.33), (0.30, 0.60), (0.15, 0.06)]
    end_points = [int(c * 0x40000000) for x, y in primaries for c in (x, y, 1 - x - y)]
    gamma = int(0x10000 / 2.2)
    rest = struct.pack("<5I9I3I4I", *masks, alpha_mask, LCS_SRGB, *end_points, gamma, gamma, gamma,
                       LCS_GM_IMAGES, 0, 0, 0)
    assert len(rest) == 124 - 40
    return dict(info_size=124, compression=compression, offbits=14 + 124, gap=rest)


class Run:
    """One run of the program on the virtual display, from start to end. Its
    standard streams go to files in the run's directory; `terminal` is the
    slave side of a pseudo-terminal to make the run's controlling terminal;
    `console` runs a Windows build in a Wine console window, through cmd."""

    def __init__(self, target, display, directory, args, terminal=None, console=False):
        self.target, self.display, self.directory = target, display, directory
        self.out, self.err = os.path.join(directory, "out"), os.path.join(directory, "err")
        self.window = None
        self.console_window = None
        if console:
            command = [target.runner, "wineconsole", "cmd", "/c", target.program_windows_path(), *args,
                       ">out", "2>err"]
            stdout, stderr = subprocess.DEVNULL, subprocess.DEVNULL
        else:
            command = target.command(*args)
            stdout, stderr = open(self.out, "wb"), open(self.err, "wb")
        take_terminal = None
        if terminal is not None:
            name = os.ttyname(terminal)
            # In the new session, opening the terminal makes it the
            # controlling one, with this process in its foreground.
            take_terminal = lambda: os.close(os.open(name, os.O_RDWR))
        self.process = subprocess.Popen(command, cwd=directory, env=display.env, stdin=subprocess.DEVNULL,
                                        stdout=stdout, stderr=stderr, start_new_session=True,
                                        preexec_fn=take_terminal)
        if not console:
            stdout.close()
            stderr.close()

    def running(self):
        return self.process.poll() is None

    def output(self):
        def read(path):
            if not os.path.exists(path):
                return b""
            with open(path, "rb") as f:
                return f.read()
        return read(self.out), read(self.err)

    def wait_for_prompt(self, timeout=90):
        prompt = self.target.text(harness.PROMPT)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.output()[0].endswith(prompt):
                return True
            if not self.running():
                return False
            time.sleep(0.05)
        return False

    def find_window(self):
        self.window = xwindow.find_window(self.display.env, TITLE_PATTERN, running=self.running)
        return self.window

    def wait(self, timeout=60):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        """Ends whatever is left of the run. Wine starts the program and the
        console in sessions of their own, found through their windows."""
        if not self.running():
            return
        for window in (self.window, self.console_window):
            owner = window and xwindow.pid(self.display.env, window)
            if owner:
                try:
                    os.kill(owner, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


class DisplayTest(unittest.TestCase):
    TARGET = None
    PROBE = None

    @classmethod
    def setUpClass(cls):
        display = VirtualDisplay().__enter__()
        cls.addClassCleanup(display.__exit__, None, None, None)
        env = display.env
        if cls.TARGET.windows:
            prefix = PrivateWinePrefix(cls.TARGET).__enter__()
            cls.addClassCleanup(prefix.__exit__, None, None, None)
            env = prefix.env(env)
        cls.display = types.SimpleNamespace(name=display.name, env=env)

    def setUp(self):
        self.target = DisplayTest.TARGET
        self.env = self.display.env

    def start(self, width, height, display=None, **options):
        """Runs the program on the pattern fixture of this size until its
        prompt shows; make_bmp's offbits, info_size, compression and gap shape
        the file, Run's terminal and console the run."""
        bmp_options = {k: options.pop(k) for k in ("offbits", "info_size", "compression", "gap") if k in options}
        directory = tempfile.mkdtemp(prefix="simdgray-display-")
        self.addCleanup(shutil.rmtree, directory, True)
        with open(os.path.join(directory, "f.bmp"), "wb") as f:
            f.write(make_bmp(width, height, **bmp_options))
        run = Run(self.target, display or self.display, directory, ["f.bmp"], **options)
        self.addCleanup(run.stop)
        self.assertTrue(run.wait_for_prompt(), "no prompt; output so far: %r" % (run.output(),))
        return run

    def assert_shown_and_ended(self, run, width, height, status=0):
        """The run has ended with status, having written the whole of a run
        that showed the window: name, size, counter and prompt lines."""
        self.assertEqual(run.wait(), status)
        out, err = run.output()
        head = self.target.text(harness.NAME_LINE.format("f.bmp"), harness.SIZE_LINE.format(width, height))
        newline = b"\r\n" if self.target.windows else b"\n"
        self.assertRegex(out, b"\\A" + re.escape(head) + b"counter= [0-9]+" + newline
                         + re.escape(self.target.text(harness.PROMPT)) + b"\\Z")
        self.assertEqual(err, b"")

    def window_of(self, run):
        window = run.find_window()
        self.assertIsNotNone(window, "no window titled " + TITLE)
        return window

    def assert_image_shown(self, run, width, height, timeout=0, masks=BGRX_MASKS):
        """The run's window shows the gray image, drawn through the masks of
        its header, whole and unscaled; on Linux it fills the window exactly.
        Waits up to timeout seconds for it."""
        capture, found = self.find_image(run, width, height, timeout, masks)
        self.assertIsNotNone(found, "the gray image is nowhere in the window")
        if not self.target.windows:
            self.assertEqual((found, capture.width, capture.height), ((0, 0), width, height))

    def assert_image_not_shown(self, run, width, height, watch):
        """The gray image does not turn up in the run's window while it is
        watched for that many seconds."""
        found = self.find_image(run, width, height, watch, BGRX_MASKS)[1]
        self.assertIsNone(found, "the window shows the gray image")

    @staticmethod
    def find_image(run, width, height, timeout, masks):
        """The window's pixels and where the image is in them, looking again
        until it is found or timeout seconds have passed."""
        image = shown_colours(width, height, masks)
        deadline = time.monotonic() + timeout
        while True:
            capture = xwindow.Capture(run.display.env, run.window)
            found = capture.find([[capture.value(*colour) for colour in row] for row in image])
            if found is not None or time.monotonic() >= deadline:
                return capture, found
            time.sleep(0.1)

    def test_window_shows_the_gray_image(self):
        # Wine makes a narrow window wider than asked; the image stays at the
        # top left, and the rest of the window is never painted.
        # The gray pixels in memory are (Y, Y, Y, 0) whatever the header
        # says; the window draws them through the header's masks.
        for name, width, height, options, masks in [
            ("asymmetric pattern", 64, 40, {}, BGRX_MASKS),
            ("width 4", 4, 6, {}, BGRX_MASKS),
            ("tall and narrow", 8, 300, {}, BGRX_MASKS),
            ("pixels after a larger info header", 32, 20, dict(offbits=54 + 84, info_size=124), BGRX_MASKS),
            ("V5 header as ImageMagick writes it", 32, 20, v5_header(BGRX_MASKS, 0xFF000000), BGRX_MASKS),
            ("three masks after a 40-byte header", 32, 20, masks_after_header(BGRX_MASKS), BGRX_MASKS),
            ("red from the top byte, after a 40-byte header", 32, 20, masks_after_header(RED_FROM_TOP_BYTE),
             RED_FROM_TOP_BYTE),
            ("red from the top byte, in a V5 header", 32, 20, v5_header(RED_FROM_TOP_BYTE, 0), RED_FROM_TOP_BYTE),
            ("masks of an uncompressed V5 header unused", 32, 20, v5_header(RED_FROM_TOP_BYTE, 0, BI_RGB),
             BGRX_MASKS),
            ("fields of 10, 6 and 5 bits", 32, 20, masks_after_header(FIELDS_OF_10_6_5_BITS), FIELDS_OF_10_6_5_BITS),
            # Linux converts such rows through a buffer of 256 KiB, a band
            # of 65 of these rows at a time.
            ("masks, more rows than one band", 1000, 200, masks_after_header(RED_FROM_TOP_BYTE), RED_FROM_TOP_BYTE),
        ]:
            with self.subTest(name):
                run = self.start(width, height, **options)
                window = self.window_of(run)
                # The first paint may come a moment after the prompt.
                self.assert_image_shown(run, width, height, timeout=10, masks=masks)
                xwindow.request_close(self.display.name, window)
                self.assert_shown_and_ended(run, width, height)

    def test_other_compressions_draw_nothing(self):
        # The system draws no bitmap of these kinds, and the run goes on as
        # ever.
        for name, options in [
            ("run-length", dict(compression=BI_RLE8)),
            ("alpha bitfields", dict(compression=BI_ALPHABITFIELDS, offbits=54 + 16,
                                     gap=struct.pack("<4I", *BGRX_MASKS, 0xFF000000))),
            ("info header shorter than 40 bytes", dict(info_size=12)),
        ]:
            with self.subTest(name):
                run = self.start(32, 20, **options)
                window = self.window_of(run)
                self.assert_image_not_shown(run, 32, 20, watch=3)
                xwindow.request_close(self.display.name, window)
                self.assert_shown_and_ended(run, 32, 20)

    def test_pixels_are_converted_for_a_16_bit_display(self):
        if self.target.windows:
            self.skipTest("Wine converts for the display itself")
        with VirtualDisplay(depth=16) as display:
            # At 16 bits a pixel a band of 256 KiB holds 131 rows 1000 wide.
            for name, width, height, options, masks in [
                ("pattern", 64, 40, {}, BGRX_MASKS),
                ("masks, more rows than one band", 1000, 200, masks_after_header(RED_FROM_TOP_BYTE),
                 RED_FROM_TOP_BYTE),
            ]:
                with self.subTest(name):
                    run = self.start(width, height, display=display, **options)
                    window = self.window_of(run)
                    self.assertEqual(xwindow.Capture(display.env, window).depth, 16)
                    self.assert_image_shown(run, width, height, timeout=10, masks=masks)
                    xwindow.request_close(display.name, window)
                    self.assert_shown_and_ended(run, width, height)

    def test_uncovering_the_window_repaints_it(self):
        run = self.start(64, 40)
        window = self.window_of(run)
        self.assert_image_shown(run, 64, 40, timeout=10)
        x, y, width, height = xwindow.geometry(self.env, window)
        with xwindow.Cover(self.display.name, x, y, width, height):
            capture = xwindow.Capture(self.env, window)
            self.assertIsNone(capture.find([[capture.value(g, g, g) for g in row] for row in shown_image(64, 40)]),
                              "the cover does not hide the image, so this test shows nothing")
        self.assert_image_shown(run, 64, 40, timeout=10)
        xwindow.request_close(self.display.name, window)
        self.assert_shown_and_ended(run, 64, 40)

    def test_window_title_and_fixed_size(self):
        run = self.start(200, 60)
        window = self.window_of(run)
        self.assertEqual(xwindow.wm_name(self.env, window), TITLE)
        self.assertEqual(xwindow.size_limits(self.env, window), ((200, 60), (200, 60)))
        if self.target.windows:
            self.check_window_as_the_system_sees_it(200, 60)
        else:
            self.assertEqual(xwindow.geometry(self.env, window)[2:], (200, 60))
        xwindow.request_close(self.display.name, window)
        self.assert_shown_and_ended(run, 200, 60)

    def check_window_as_the_system_sees_it(self, width, height):
        probe = subprocess.run([self.target.runner, self.PROBE], env=self.env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        seen = dict(line.split(b" ", 1) for line in probe.stdout.splitlines())
        frame_x, frame_y, caption = map(int, seen[b"metrics"].split())
        self.assertEqual(tuple(map(int, seen[b"outer"].split())),
                         (width + 2 * frame_x, height + 2 * frame_y + caption))
        self.assertEqual(tuple(map(int, seen[b"client"].split())), (width, height))
        style = int(seen[b"style"])
        self.assertEqual(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU)
        self.assertEqual(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0)
        self.assertEqual(seen[b"title"], TITLE.encode("cp932"))

    def test_closing_the_window_ends_the_run(self):
        # Keys typed into the window go to the window, not the console, and
        # only Alt+F4 among them closes it.
        for name, act, ends in [
            ("close request", lambda window: xwindow.request_close(self.display.name, window), True),
            ("Alt+F4 in the window", lambda window: xwindow.type_keys(self.env, window, "alt+F4"), True),
            ("other keys in the window",
             lambda window: xwindow.type_keys(self.env, window, "Return", "a", "Escape", "Up", "F5"), False),
        ]:
            with self.subTest(name):
                run = self.start(64, 40)
                window = self.window_of(run)
                act(window)
                if not ends:
                    self.assertIsNone(run.wait(timeout=3), "the run ended on keys typed into the window")
                    xwindow.request_close(self.display.name, window)
                self.assert_shown_and_ended(run, 64, 40)

    def test_console_key_ends_the_run(self):
        if self.target.windows:
            # Wine's C runtime reports only keys that give a character to
            # the key test, so cursor and function keys cannot be tried here.
            for name, key in [("Enter", "Return"), ("Escape", "Escape")]:
                with self.subTest(name):
                    run = self.start(64, 40, console=True)
                    self.window_of(run)
                    console = xwindow.find_window(self.env, r"\\cmd\.exe$", running=run.running)
                    self.assertIsNotNone(console, "no console window")
                    run.console_window = console
                    # Wine hands keys to its active window: a click makes the
                    # console that. The display window lies over its top left.
                    width, height = xwindow.geometry(self.env, console)[2:]
                    xwindow.click(self.env, console, width - 10, height - 10)
                    time.sleep(1.5)
                    xwindow.press_keys(self.env, key)
                    self.assert_shown_and_ended(run, 64, 40)
            return
        for name, typed, early in [
            ("Enter", b"\r", False),
            ("a letter", b"q", False),
            ("a cursor key", b"\x1b[A", False),
            ("a function key", b"\x1b[15~", False),
            ("a key typed before the window", b"k", True),
        ]:
            with self.subTest(name):
                master, slave = self.open_terminal()
                before = self.terminal_mode(slave)
                if early:
                    os.write(master, typed)
                run = self.start(64, 40, terminal=slave)
                if not early:
                    self.wait_for_key_mode(slave, before)
                    os.write(master, typed)
                self.assert_shown_and_ended(run, 64, 40)
                self.assertEqual(self.terminal_mode(slave), before)
                if not early:
                    self.assertEqual(self.terminal_output(master), b"", "the key was echoed")

    def test_interrupted_run_leaves_the_terminal_as_it_was(self):
        if self.target.windows:
            self.skipTest("Wine's console has no terminal mode to leave behind")
        for name, interrupt, status in [
            ("Ctrl+C", lambda master, run: os.write(master, b"\x03"), -signal.SIGINT),
            ("SIGTERM", lambda master, run: run.process.send_signal(signal.SIGTERM), -signal.SIGTERM),
        ]:
            with self.subTest(name):
                master, slave = self.open_terminal()
                before = self.terminal_mode(slave)
                run = self.start(64, 40, terminal=slave)
                self.wait_for_key_mode(slave, before)
                interrupt(master, run)
                self.assertEqual(run.wait(), status)
                self.assertEqual(self.terminal_mode(slave), before)

    def test_no_display_reachable(self):
        # In the project's Wine prefix, as the command-line runs: in this
        # test's own prefix the desktop might be made on the missing display.
        directory = tempfile.mkdtemp(prefix="simdgray-display-")
        self.addCleanup(shutil.rmtree, directory, True)
        with open(os.path.join(directory, "f.bmp"), "wb") as f:
            f.write(make_bmp(8, 2))

        number = _unused_display_number()
        unreachable = types.SimpleNamespace(name=":%d" % number, env=dict(os.environ, DISPLAY=":%d" % number))
        run = Run(self.target, unreachable, directory, ["f.bmp"])
        self.addCleanup(run.stop)
        self.assertEqual(run.wait(timeout=60), 255)
        out, err = run.output()
        head = self.target.text(harness.NAME_LINE.format("f.bmp"), harness.SIZE_LINE.format(8, 2))
        newline = b"\r\n" if self.target.windows else b"\n"
        self.assertRegex(out, b"\\A" + re.escape(head) + b"counter= [0-9]+" + newline + b"\\Z")
        self.assertEqual(err, self.target.text(harness.NO_WINDOW))

    def open_terminal(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        return master, slave

    @staticmethod
    def terminal_mode(slave):
        return subprocess.run(["stty", "-g"], stdin=slave, capture_output=True, check=True).stdout

    def wait_for_key_mode(self, slave, before, timeout=10):
        """Waits until the run has taken the terminal for single keys, and
        checks that it reads them unechoed."""
        deadline = time.monotonic() + timeout
        while self.terminal_mode(slave) == before and time.monotonic() < deadline:
            time.sleep(0.02)
        settings = subprocess.run(["stty", "-a"], stdin=slave, capture_output=True, check=True).stdout.split()
        self.assertIn(b"-icanon", settings)
        self.assertIn(b"-echo", settings)

    @staticmethod
    def terminal_output(master):
        """What the terminal would have shown, read without waiting."""
        flags = fcntl.fcntl(master, fcntl.F_GETFL)
        fcntl.fcntl(master, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        try:
            return os.read(master, 4096)
        except (BlockingIOError, OSError):
            return b""
        finally:
            fcntl.fcntl(master, fcntl.F_SETFL, flags)


def _unused_display_number():
    number = 4000
    while os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
        number += 1
    return number


def _take_probe_argument():
    if "--probe" in sys.argv:
        at = sys.argv.index("--probe")
        DisplayTest.PROBE = sys.argv[at + 1]
        del sys.argv[at:at + 2]


if __name__ == "__main__":
    _take_probe_argument()
    harness.main(DisplayTest)
