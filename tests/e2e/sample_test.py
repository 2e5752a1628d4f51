"""The sample run of a machine without a display (scripts/run-sample's
second half): from an environment with no DISPLAY it shows the window on a
virtual display, saves its picture, ends the run by closing the window, and
passes on the program's status, whatever keys wait on the terminal; and
scripts/run-sample's usage, which builds nothing."""

import os
import re
import subprocess
import sys

from PIL import Image

import harness

SCRIPT = os.path.join(harness.REPO, "scripts", "show-without-display.py")
RUN_SAMPLE = os.path.join(harness.REPO, "scripts", "run-sample")
SAMPLE = os.path.join(harness.REPO, "samples", "pattern.bmp")


class SampleWithoutDisplay(harness.Case):
    def command(self, png):
        return [sys.executable, SCRIPT, "--program", self.target.program, "--expected", self.target.gray_expected,
                "--png", png, SAMPLE]

    def env(self):
        return {"PATH": os.environ["PATH"], "HOME": self.dir, "LANG": "C.UTF-8"}

    def assert_picture(self, png):
        self.assertTrue(os.path.isfile(png), "no picture was written")
        with open(SAMPLE, "rb") as f:
            expected = harness.shown_colours(self.target.expected_gray(f.read()))
        with Image.open(png) as picture:
            self.assertEqual((picture.format, picture.mode, picture.size), ("PNG", "RGB", (320, 240)))
            shown = list(picture.getdata())
        self.assertEqual(shown, [colour for row in expected for colour in row])

    def test_picture_of_the_window_and_status(self):
        png = self.path("window.png")
        result = subprocess.run(self.command(png), env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        # After the run's own lines, the script's line that names the picture.
        self.assert_output(result.stdout, *harness.run_lines("pattern.bmp", 320, 240, shown=True),
                           re.compile(b"\n[^\n]*" + re.escape(png.encode()) + b"[^\n]*\n"))
        self.assert_picture(png)

    def test_keys_typed_ahead_keep_the_picture(self):
        # Enter pressed while the sample was built waits on the terminal the
        # script runs in, and stays there for the shell.
        master, slave = self.open_terminal()
        typed = b"\n\nq\n"
        os.write(master, typed)
        png = self.path("window.png")
        script = self.start(self.command(png), self.env(), stdin=slave, terminal=slave)
        self.assertEqual(script.wait(300), 0, script.written())
        self.assert_picture(png)
        self.assertEqual(harness.terminal_output(slave), typed)


class RunSampleUsage(harness.Case):
    def test_usage_and_unknown_options_build_nothing(self):
        # A cmake that says so when it is run, and a set-up already done.
        bin_dir = self.path("bin")
        os.makedirs(bin_dir)
        harness.install_stand_in(bin_dir, "cmake", "import sys", "sys.stderr.write('cmake ran\\n')", "sys.exit(1)")
        env = {"PATH": bin_dir + os.pathsep + os.environ["PATH"], "HOME": self.dir, "LANG": "C.UTF-8",
               "SIMDGRAY_SET_UP": "1"}
        for arguments, stdout, stderr, status in [
            (["--help"], re.compile(rb"Usage: bash scripts/run-sample \[FILE\.bmp\]\n\n(.+\n)+\Z"), b"", 0),
            (["-h", "f.bmp"], re.compile(rb"Usage: bash scripts/run-sample \[FILE\.bmp\]\n\n(.+\n)+\Z"), b"", 0),
            (["-x"], re.compile(rb"\Z"),
             b"run-sample: unknown option '-x'; try 'bash scripts/run-sample --help'.\n", 2),
        ]:
            with self.subTest(" ".join(arguments)):
                result = subprocess.run(["bash", RUN_SAMPLE, *arguments], cwd=self.dir, env=env,
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertRegex(result.stdout, stdout)
                self.assertEqual((result.stderr, result.returncode), (stderr, status))


if __name__ == "__main__":
    harness.main()
