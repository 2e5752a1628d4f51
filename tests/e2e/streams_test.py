"""Standard streams the program is started without (`>&-`, `2>&-`), for the
build named on the command line. Each fails its writes, as a closed handle
does on Windows: what it was given is lost, a run that would have ended with
0 ends with the write error and -1, and neither the bitmap file nor the X
connection takes the stream's number, so the window shows the image. The
same bytes and status on every target; the Windows builds are the
reference."""

import os

import harness
from harness import (FAILURE_STATUS, NAME_LINE, NO_WINDOW, NOT_A_BITMAP, NOT_BITMAP, WRITE_FAILED, make_bmp,
                     run_lines, without_display)

WIDTH, HEIGHT = 64, 40


class ClosedStandardStreams(harness.Case):
    # name, the descriptors closed, the file, whether the window shows (and is
    # closed as a window manager would), then the expected standard output
    # and standard error (None for a closed one) and status.
    CASES = [
        ("output, a refused file", (1,), NOT_A_BITMAP, False, None, NOT_BITMAP, FAILURE_STATUS),
        ("output, no display", (1,), make_bmp(8, 2), False, None, NO_WINDOW, FAILURE_STATUS),
        ("output, the window closed", (1,), make_bmp(WIDTH, HEIGHT), True, None, WRITE_FAILED, FAILURE_STATUS),
        ("input and output, the window closed", (0, 1), make_bmp(WIDTH, HEIGHT), True, None, WRITE_FAILED,
         FAILURE_STATUS),
        ("error, a refused file", (2,), NOT_A_BITMAP, False, [NAME_LINE.format("f.bmp")], None, FAILURE_STATUS),
        ("error, no display", (2,), make_bmp(8, 2), False, run_lines("f.bmp", 8, 2), None, FAILURE_STATUS),
        ("error, the window closed", (2,), make_bmp(WIDTH, HEIGHT), True,
         run_lines("f.bmp", WIDTH, HEIGHT, shown=True), None, 0),
        ("both, a refused file", (1, 2), NOT_A_BITMAP, False, None, None, FAILURE_STATUS),
        ("both, the window closed", (1, 2), make_bmp(WIDTH, HEIGHT), True, None, None, FAILURE_STATUS),
        ("all three, the window closed", (0, 1, 2), make_bmp(WIDTH, HEIGHT), True, None, None, FAILURE_STATUS),
    ]

    def run_closed(self, closed, shown):
        """The status of a run on f.bmp without the closed descriptors; out
        and err in the test's folder receive the open streams."""
        if not shown:
            return self.start(self.target.command("f.bmp"), without_display(), closed=closed).wait()
        with harness.VirtualDisplay() as display:
            env = harness.windowed_env(self.enterContext, self.target, display.env)
            program = self.start(self.target.command("f.bmp"), env, closed=closed)
            window = self.window_of(program)
            self.assert_image_shown(display.env, window, harness.pattern_colours(self.target, WIDTH, HEIGHT),
                                    timeout=20)
            harness.request_close(display.env, window)
            return program.wait()

    def test_closed_streams(self):
        for name, closed, data, shown, stdout, stderr, status in self.CASES:
            with self.subTest(name):
                if self.target.windows and len(closed) > 1:
                    self.skipTest("Wine started without two of its standard descriptors gives their numbers to "
                                  "files of its own, and then runs no program as Windows would")
                self.write("f.bmp", data)
                self.assertEqual(self.run_closed(closed, shown), status)
                out, err = self.read("out"), self.read("err")
                if stdout is None:
                    self.assertEqual(out, b"")
                else:
                    self.assert_output(out, *stdout)
                self.assertEqual(err, b"" if stderr is None else self.target.text(stderr))


if __name__ == "__main__":
    os.environ.pop("DISPLAY", None)
    harness.main()
