"""The sample run of a machine without a display (scripts/run-sample's
second half): from an environment with no DISPLAY it shows the window on a
virtual display, saves its picture, ends the run by closing the window, and
passes on the program's status."""

import os
import re
import subprocess
import sys

from PIL import Image

import harness

SCRIPT = os.path.join(harness.REPO, "scripts", "show-without-display.py")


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
            expected = harness.shown_colours(self.target.expected_gray(f.read()))
        with Image.open(png) as picture:
            self.assertEqual((picture.format, picture.mode, picture.size), ("PNG", "RGB", (320, 240)))
            shown = list(picture.getdata())
        self.assertEqual(shown, [colour for row in expected for colour in row])


if __name__ == "__main__":
    harness.main()
