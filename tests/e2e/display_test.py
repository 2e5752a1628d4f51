"""The display window and the end of a run, for the build named on the
command line, on a private Xvfb display: the pixels of the window against
the scalar reference, the window's title and size, every way of ending the
run with the exact bytes it writes, the console keys through a terminal
(Linux) or Wine's console window (Windows), and a run with no display."""

import itertools
import os
import signal
import struct
import subprocess
import time

import harness
from harness import BGRX_MASKS, BI_ALPHABITFIELDS, BI_BITFIELDS, BI_RGB, BI_RLE8, make_bmp, shown_run

WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_SYSMENU, WS_CAPTION = (
    0x00040000, 0x00020000, 0x00010000, 0x00080000, 0x00C00000)
LCS_SRGB, LCS_GM_IMAGES = 0x73524742, 4

# Red from the byte that is 0 in every gray pixel: a window that shows any
# red has not drawn through the masks.
RED_FROM_TOP_BYTE = (0xFF000000, 0x0000FF00, 0x000000FF)
# Fields wider and narrower than the 8 bits the screen takes.
FIELDS_OF_10_6_5_BITS = (0x3FF00000, 0x000007E0, 0x0000001F)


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


class DisplayTest(harness.Case):
    @classmethod
    def setUpClass(cls):
        display = cls.enterClassContext(harness.VirtualDisplay())
        cls.env = harness.windowed_env(cls.enterClassContext, cls.target, display.env, kept=True)

    def start_pattern(self, width, height, env=None, console=False, terminal=None, **bmp_options):
        """Runs the program on the pattern fixture of this size until its
        prompt shows; bmp_options shape the file. console runs a Windows
        build in a Wine console window, through cmd; terminal is the slave of
        a pseudo-terminal to make the run's controlling terminal."""
        bmp = make_bmp(width, height, **bmp_options)
        if not console:
            return self.start_shown(bmp, env or self.env, terminal=terminal)
        command = [self.target.runner, "wineconsole", "cmd", "/c", self.target.program_windows_path(), "f.bmp",
                   ">out", "2>err"]
        return self.start_shown(bmp, env or self.env, command, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def colours(self, width, height, masks=BGRX_MASKS):
        return harness.pattern_colours(self.target, width, height, masks)

    def assert_shown_and_ended(self, run, width, height):
        """The run has ended, having written the whole of a run that showed
        the window: name, size, counter and prompt lines."""
        self.assert_run(run.result(), *shown_run("f.bmp", width, height))

    def assert_image_not_shown(self, run, window, width, height, watch):
        """The gray image does not turn up in the run's window while it is
        watched for that many seconds."""
        found = harness.find_image(run.env, window, self.colours(width, height), watch)[1]
        self.assertIsNone(found, "the window shows the gray image")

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
            # Linux converts such rows through a buffer of 64 KiB, a band
            # of 16 of these rows at a time.
            ("masks, more rows than one band", 1000, 200, masks_after_header(RED_FROM_TOP_BYTE), RED_FROM_TOP_BYTE),
        ]:
            with self.subTest(name):
                run = self.start_pattern(width, height, **options)
                window = self.window_of(run)
                # The first paint may come a moment after the prompt.
                self.assert_image_shown(self.env, window, self.colours(width, height, masks), timeout=10)
                harness.request_close(self.env, window)
                self.assert_shown_and_ended(run, width, height)

    def test_other_compressions_draw_nothing(self):
        # The system draws no bitmap of these kinds, and the run goes on as
        # ever.
        for name, options in [
            ("run-length", dict(compression=BI_RLE8)),
            ("alpha bitfields", dict(compression=BI_ALPHABITFIELDS, offbits=54 + 16,
                                     gap=struct.pack("<4I", *BGRX_MASKS, 0xFF000000))),
        ]:
            with self.subTest(name):
                run = self.start_pattern(32, 20, **options)
                window = self.window_of(run)
                self.assert_image_not_shown(run, window, 32, 20, watch=3)
                harness.request_close(self.env, window)
                self.assert_shown_and_ended(run, 32, 20)

    def test_pixels_are_converted_for_the_display(self):
        # On a display of 8 bits Xvfb's root visual is PseudoColor; the
        # window takes the TrueColor visual it also lists (3 bits of red
        # and green, 2 of blue), and shows each colour as near as that
        # visual has one.
        self.linux_only("Wine converts for the display itself")
        for depth in (16, 8):
            env = self.enterContext(harness.VirtualDisplay(depth=depth)).env
            # At 16 bits a pixel a band of 64 KiB holds 32 rows 1000 wide.
            for name, width, height, options, masks in [
                ("pattern", 64, 40, {}, BGRX_MASKS),
                ("masks, more rows than one band", 1000, 200, masks_after_header(RED_FROM_TOP_BYTE),
                 RED_FROM_TOP_BYTE),
            ]:
                with self.subTest(name, depth=depth):
                    run = self.start_pattern(width, height, env=env, **options)
                    window = self.window_of(run)
                    capture = harness.Capture(env, window)
                    self.assertEqual((capture.depth, capture.visual_class), (depth, harness.TRUE_COLOR))
                    self.assert_image_shown(env, window, self.colours(width, height, masks), timeout=10)
                    harness.request_close(env, window)
                    self.assert_shown_and_ended(run, width, height)

    def test_every_pixmap_format_is_painted_exactly(self):
        # The server's setup rewritten to each pixmap format a visual may
        # have, in either byte order; the proxy keeps the paint's requests
        # from the server, and their pixels are compared with the gray
        # image as that format holds it. The image is wider than a window
        # can be, so that the window's 32,767 columns make bands whose
        # bytes are no multiple of 4, as do 16,360 bytes of 3-byte pixels
        # within a longest request of 4,096 units.
        self.linux_only("Wine, not the program, holds a Windows build's X connection")
        width, height, columns = 32772, 3, 32767
        gray = harness.expected_pattern_gray(self.target, width, height)
        for depth, visual_class, masks, bits in [
            (8, harness.TRUE_COLOR, (0x07, 0x38, 0xC0), 8),
            (16, None, (0xF800, 0x07E0, 0x001F), 16),
            (24, None, (0xFF0000, 0x00FF00, 0x0000FF), 24),
            (24, None, (0xFF0000, 0x00FF00, 0x0000FF), 32),
        ]:
            display = self.enterContext(harness.VirtualDisplay(depth=depth, visual_class=visual_class))
            expected = [[harness.pixel_value((g, g, g), masks) for g in row[:columns]] for row in gray]
            for pad, msb_first, max_request in itertools.product((8, 16, 32), (False, True), (None, 4096)):
                setup = harness.setup_rewrites(harness.pixmap_bits(depth, bits, pad),
                                               harness.image_byte_order(msb_first))
                # A row's run loses its display with the row's proxy, so that
                # none outlives its row.
                with self.subTest(bits=bits, pad=pad, msb_first=msb_first, max_request=max_request), \
                        harness.SilentProxy(display.env, setup=setup, max_request=max_request,
                                            keep_images=True) as proxy:
                    run = self.start_pattern(width, height, env=proxy.env)
                    harness.wait_until(lambda: harness.image_area(proxy.images) >= columns * height, "the paint")
                    harness.request_close(display.env, proxy.window)
                    self.assert_shown_and_ended(run, width, height)
                    shown = harness.image_pixels(proxy.images, bits, pad, msb_first, columns, height)
                    wrong = sum(a != b for got, want in zip(shown, expected) for a, b in zip(got, want))
                    self.assertEqual(wrong, 0, "pixels wrong of %d" % (columns * height))

    def test_uncovering_the_window_repaints_it(self):
        run = self.start_pattern(64, 40)
        window = self.window_of(run)
        self.assert_image_shown(self.env, window, self.colours(64, 40), timeout=10)
        x, y, width, height = harness.geometry(self.env, window)
        with harness.Cover(self.env, x, y, width, height):
            self.assertIsNone(harness.Capture(self.env, window).find(self.colours(64, 40)),
                              "the cover does not hide the image, so this test shows nothing")
        self.assert_image_shown(self.env, window, self.colours(64, 40), timeout=10)
        harness.request_close(self.env, window)
        self.assert_shown_and_ended(run, 64, 40)

    def test_window_title_and_fixed_size(self):
        run = self.start_pattern(200, 60)
        window = self.window_of(run)
        self.assertEqual(harness.wm_name(self.env, window), harness.TITLE)
        # The old title property in an encoding it may have: Latin-1 cannot
        # hold the title.
        self.assertEqual(harness.icccm_name(self.env, window), ("COMPOUND_TEXT", harness.TITLE))
        self.assertEqual(harness.size_limits(self.env, window), ((200, 60), (200, 60)))
        if self.target.windows:
            self.check_window_as_the_system_sees_it(200, 60)
        else:
            self.assertEqual(harness.geometry(self.env, window)[2:], (200, 60))
        harness.request_close(self.env, window)
        self.assert_shown_and_ended(run, 200, 60)

    def check_window_as_the_system_sees_it(self, width, height, env=None):
        """The probe's account of the window, checked; gives all it saw."""
        probe = subprocess.run([self.target.runner, self.options.probe], env=env or self.env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        seen = dict(line.split(b" ", 1) for line in probe.stdout.splitlines())
        frame_x, frame_y, caption = map(int, seen[b"metrics"].split())
        self.assertEqual(tuple(map(int, seen[b"outer"].split())),
                         (width + 2 * frame_x, height + 2 * frame_y + caption))
        self.assertEqual(tuple(map(int, seen[b"client"].split())), (width, height))
        style = int(seen[b"style"])
        self.assertEqual(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU)
        self.assertEqual(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0)
        self.assertEqual(seen[b"title"], self.target.text(harness.TITLE))
        return seen

    def test_window_on_a_display_scaled_to_150_percent(self):
        # 144 pixels per inch: the system must neither stretch the image nor
        # hand the program metrics of a smaller, unscaled display.
        self.windows_only("the display's scaling is a setting of Windows")
        display = self.enterContext(harness.VirtualDisplay())
        env = self.enterContext(harness.PrivateWinePrefix(self.target, pixels_per_inch=144)).env(display.env)
        run = self.start_pattern(200, 60, env=env)
        window = self.window_of(run)
        capture, found = harness.find_image(env, window, self.colours(200, 60), timeout=10)
        self.assertEqual((found, capture.width, capture.height), ((0, 0), 200, 60))
        seen = self.check_window_as_the_system_sees_it(200, 60, env)
        self.assertEqual(seen[b"dpi"], b"144")
        harness.request_close(env, window)
        self.assert_shown_and_ended(run, 200, 60)

    def test_closing_the_window_ends_the_run(self):
        # Keys typed into the window go to the window, not the console, and
        # only Alt+F4 among them closes it.
        for name, act, ends in [
            ("close request", lambda window: harness.request_close(self.env, window), True),
            ("Alt+F4 in the window", lambda window: harness.type_keys(self.env, window, "alt+F4"), True),
            ("other keys in the window",
             lambda window: harness.type_keys(self.env, window, "Return", "a", "Escape", "Up", "F5"), False),
        ]:
            with self.subTest(name):
                run = self.start_pattern(64, 40)
                window = self.window_of(run)
                act(window)
                if not ends:
                    self.assertIsNone(run.wait(timeout=3), "the run ended on keys typed into the window")
                    harness.request_close(self.env, window)
                self.assert_shown_and_ended(run, 64, 40)

    def test_console_key_ends_the_run(self):
        if self.target.windows:
            # Wine's C runtime reports only keys that give a character to
            # the key test, so cursor and function keys cannot be tried here.
            for name, key in [("Enter", "Return"), ("Escape", "Escape")]:
                with self.subTest(name):
                    run = self.start_pattern(64, 40, console=True)
                    self.window_of(run)
                    console = harness.find_window(self.env, r"\\cmd\.exe$", running=run.running)
                    self.assertIsNotNone(console, "no console window")
                    run.windows.append(console)
                    # Wine hands keys to its active window: a click makes the
                    # console that. The display window lies over its top left.
                    width, height = harness.geometry(self.env, console)[2:]
                    harness.click(self.env, console, width - 10, height - 10)
                    time.sleep(1.5)
                    harness.press_keys(self.env, key)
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
                before = harness.terminal_mode(slave)
                if early:
                    os.write(master, typed)
                run = self.start_pattern(64, 40, terminal=slave)
                if not early:
                    self.assert_key_mode(slave, before)
                    os.write(master, typed)
                self.assert_shown_and_ended(run, 64, 40)
                self.assertEqual(harness.terminal_mode(slave), before)
                if not early:
                    self.assertEqual(harness.terminal_output(master), b"", "the key was echoed")

    def test_interrupted_run_leaves_the_terminal_as_it_was(self):
        self.linux_only("Wine's console has no terminal mode to leave behind")
        for name, interrupt, status in [
            ("Ctrl+C", lambda master, run: os.write(master, b"\x03"), -signal.SIGINT),
            ("SIGTERM", lambda master, run: run.process.send_signal(signal.SIGTERM), -signal.SIGTERM),
        ]:
            with self.subTest(name):
                master, slave = self.open_terminal()
                before = harness.terminal_mode(slave)
                run = self.start_pattern(64, 40, terminal=slave)
                self.assert_key_mode(slave, before)
                interrupt(master, run)
                self.assertEqual(run.wait(), status)
                self.assertEqual(harness.terminal_mode(slave), before)


if __name__ == "__main__":
    harness.main("--probe")
