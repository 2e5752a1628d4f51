"""The base of every end-to-end test: the build under test, a temporary
folder, runs of the program, and the checks of what a user sees."""

import argparse
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import time
import tty
import unittest

from . import x11
from .elf_file import elf_section_names
from .pe_file import section_names, symbol_count
from .runs import WAIT, Program
from .target import TARGETS, Target
from .terminals import Screen, console_text, terminal_mode, terminal_output, terminal_settings
from .texts import COUNTER, PROMPT, TITLE, TITLE_PATTERN

__all__ = ["output_pattern", "REDIRECTIONS", "Case", "main"]

# The ways a run's two streams are sent out: on one pipe (as `2>&1 | less`),
# one file (`>log 2>&1`), a file each, a terminal.
REDIRECTIONS = ["one pipe", "one file", "a file each", "a terminal"]


def output_pattern(target, *parts):
    """A pattern for the whole of some output: texts, COUNTER for the counter
    line, and compiled patterns of bytes for what has no fixed text."""
    newline = b"\r\n" if target.windows else b"\n"
    pattern = b"".join(b"counter= [0-9]+" + re.escape(newline) if part is COUNTER
                       else part.pattern if isinstance(part, re.Pattern)
                       else re.escape(target.text(part)) for part in parts)
    return b"\\A" + pattern + b"\\Z"


class Case(unittest.TestCase):
    """A test of the build named on the command line (main sets `target`,
    and `options` to the test's own options), in a folder of its own."""

    target = None
    options = None

    def setUp(self):
        self.dir = self.temp_dir()

    def temp_dir(self):
        path = tempfile.mkdtemp(prefix="simdgray-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        """A file of the test's folder (or anywhere, for an absolute name),
        with the folders it needs."""
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def linux_only(self, why):
        if self.target.windows:
            self.skipTest(why)

    def windows_only(self, why):
        if not self.target.windows:
            self.skipTest(why)

    def start(self, command, env, cwd=None, **options):
        """A Program in the test's folder (or cwd), ended at the test's end."""
        program = Program(command, cwd or self.dir, env, wine=self.target.runner is not None, **options)
        self.addCleanup(program.stop)
        return program

    def start_shown(self, bmp, env, command=None, **options):
        """Starts the program on the BMP file, f.bmp in a folder of its own,
        and waits for its prompt, which it writes once the window shows. The
        run's command (by default the program on f.bmp) and options are
        Program's."""
        directory = self.temp_dir()
        with open(os.path.join(directory, "f.bmp"), "wb") as f:
            f.write(bmp)
        program = self.start(command or self.target.command("f.bmp"), env, cwd=directory, **options)
        self.assertTrue(program.wait_for_output(self.target.text(PROMPT)),
                        "no prompt; the run wrote %r" % (program.written(),))
        return program

    def window_of(self, program, timeout=WAIT):
        """The run's display window, once it shows."""
        window = x11.find_window(program.env, TITLE_PATTERN, timeout, running=program.running)
        self.assertIsNotNone(window, "no window titled %s; the run wrote %r" % (TITLE, program.written()))
        program.windows.append(window)
        return window

    def assert_output(self, output, *parts, msg=None):
        """output is the whole of these parts, as output_pattern takes them."""
        if any(part is COUNTER or isinstance(part, re.Pattern) for part in parts):
            self.assertRegex(output, output_pattern(self.target, *parts), msg)
        else:
            self.assertEqual(output, self.target.text(*parts), msg)

    def assert_console_shows(self, screen, *parts, timeout=30):
        """The terminal whose Screen this is comes to show exactly these parts
        as their characters (COUNTER for the counter line) within timeout
        seconds."""
        pattern = "\\A" + "".join("counter= [0-9]+\n" if part is COUNTER else re.escape(part)
                                   for part in parts) + "\\Z"
        deadline = time.monotonic() + timeout
        while not re.match(pattern, console_text(screen.data)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertRegex(console_text(screen.data), pattern)

    def assert_run(self, result, stdout, stderr, status):
        """The ended run (a CompletedProcess) wrote stdout (parts as
        output_pattern takes them) and the text stderr, and ended with
        status: a row of unshown_run, shown_run or refused."""
        message = "status %r, standard output %r, standard error %r" % (
            result.returncode, result.stdout, result.stderr)
        self.assertEqual(result.stderr, self.target.text(stderr), message)
        self.assert_output(result.stdout, *stdout, msg=message)
        self.assertEqual(result.returncode, status, message)

    def run_redirected(self, how, env=None):
        """Runs the program on f.bmp of the test's folder with its streams
        sent as `how` (one of REDIRECTIONS) says; gives what arrived on each
        place, in a dict ("both" where they meet), and the status."""
        if how == "one pipe":
            result = self.target.run("f.bmp", cwd=self.dir, env=env, stderr=subprocess.STDOUT)
            return {"both": result.stdout}, result.returncode
        if how == "one file":
            status = self.start(self.target.command("f.bmp"), env, stdout="log", stderr="log").wait()
            return {"both": self.read("log")}, status
        if how == "a file each":
            result = self.start(self.target.command("f.bmp"), env).result()
            return {"out": result.stdout, "err": result.stderr}, result.returncode
        # A terminal shows every print as it is made; raw, so that it shows
        # the bytes as written.
        master, slave = self.open_terminal(raw=True)
        status = self.start(self.target.command("f.bmp"), env, stdout=slave, stderr=slave).wait()
        return {"both": terminal_output(master)}, status

    def assert_redirected_run(self, how, stdout, stderr, status, env=None):
        """run_redirected's run wrote what assert_run takes: where both
        streams meet, all of standard output first and then standard error,
        the order of the Windows runtime, which writes redirected streams at
        the end."""
        outputs, ended = self.run_redirected(how, env)
        self.assertEqual(ended, status)
        if "both" in outputs:
            self.assert_output(outputs["both"], *stdout, stderr)
        else:
            self.assert_output(outputs["out"], *stdout)
            self.assertEqual(outputs["err"], self.target.text(stderr))

    def assert_table_of_paths(self, cases):
        """Each row of a table of paths (name, what to make in the run's
        folder, the argument, then what assert_run takes), each in a folder
        of its own."""
        for name, make, argument, stdout, stderr, status in cases:
            with self.subTest(name):
                folder = self.temp_dir()
                make(folder)
                self.assert_run(self.target.run(argument, cwd=folder), stdout, stderr, status)

    def assert_table_of_files(self, cases):
        """Each row of a table of files (name, contents, then what assert_run
        takes) as f.bmp of the test's folder, run to its end."""
        for name, data, stdout, stderr, status in cases:
            with self.subTest(name):
                self.write("f.bmp", data)
                self.assert_run(self.target.run("f.bmp", cwd=self.dir), stdout, stderr, status)

    def assert_image_shown(self, env, window, image, timeout):
        """The window shows the image (rows of (red, green, blue)) whole and
        unscaled within timeout seconds; on Linux it fills the window
        exactly."""
        capture, found = x11.find_image(env, window, image, timeout)
        self.assertIsNotNone(found, "the gray image is nowhere in the window")
        if not self.target.windows:
            self.assertEqual((found, capture.width, capture.height), ((0, 0), len(image[0]), len(image)))

    def open_terminal(self, raw=False):
        """A pseudo-terminal's (master, slave), closed at the test's end; raw
        shows the bytes as written."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        if raw:
            tty.setraw(slave)
        return master, slave

    def screen_of(self, master):
        """The Screen of the terminal, read until the test's end."""
        screen = Screen(master)
        self.addCleanup(screen.close)
        return screen

    def assert_key_mode(self, slave, before, timeout=10):
        """Waits until a run has taken the terminal from mode `before` for
        single keys, and checks that it reads them unechoed."""
        deadline = time.monotonic() + timeout
        while terminal_mode(slave) == before and time.monotonic() < deadline:
            time.sleep(0.02)
        settings = terminal_settings(slave).split()
        self.assertIn(b"-icanon", settings)
        self.assertIn(b"-echo", settings)

    def assert_stripped(self, image):
        """The program carries no symbol table and no debug section."""
        if self.target.windows:
            self.assertEqual(symbol_count(image), 0)
            sections = section_names(image)
        else:
            sections = elf_section_names(image)
        self.assertEqual([name for name in sections if name == ".symtab" or name.startswith(".debug")], [])


def main(*options):
    """Runs the unittest cases of the calling module against the target named
    on the command line; options are the test's own --name value arguments."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--target", required=True, choices=sorted(TARGETS))
    parser.add_argument("--runner")
    parser.add_argument("--gray-expected", help="tests/gray_expected.cpp, built for the target")
    for option in options:
        parser.add_argument(option)
    args, rest = parser.parse_known_args()
    Case.target = Target(args.target, args.program, args.runner, args.gray_expected)
    Case.options = args
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
