"""The Windows build's end after an error line, in each console a user may
start it in, each started by the probe (tests/console_probe.cpp) under Wine
with a private X display: in a console of its own, as Explorer or a shortcut
gives it, the run waits for a key after the line; in a console it shares,
with standard error in a file or a pipe, and in Wine's console on a Unix
terminal, it ends at once, and so does a run that ends well."""

import subprocess
import unittest

import harness
from harness import OPEN_FAILED, WAIT, make_bmp

# Seconds after which a run that has not ended is taken to wait; a failing
# run that does not wait ends long before.
WAITS_AFTER = 10

FAILED = "ended %d" % 0xFFFFFFFF


class ErrorLineWait(harness.Case):
    @classmethod
    def setUpClass(cls):
        if not cls.target.windows:
            raise unittest.SkipTest("the console of a Windows program")
        cls.display = cls.enterClassContext(harness.VirtualDisplay())
        prefix = cls.enterClassContext(harness.PrivateWinePrefix(cls.target))
        prefix.keep_session(cls.display.env)
        cls.env = prefix.env(cls.display.env)

    def start_probe(self, how, seconds, *args):
        return self.start(self.target.host_command(self.options.probe, how, str(seconds),
                                              self.target.program_windows_path(), *args),
                          self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def report(self, probe):
        result = probe.result(WAIT + WAITS_AFTER)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode("utf-8").splitlines()

    def test_error_line_in_each_console(self):
        # How the probe starts the run, what it reports (the console's rows
        # where it reads them), and what the file err gets.
        line = OPEN_FAILED.rstrip("\n")
        for name, how, report, err in [
            ("a console of its own waits for a key", "own", ["waited", line, "", FAILED], None),
            ("standard error in a file", "own-stderr-file", [FAILED], OPEN_FAILED),
            ("standard error in a pipe", "own-stderr-pipe", [FAILED], OPEN_FAILED),
            ("a console shared with another process", "shared", [FAILED, line, ""], None),
        ]:
            with self.subTest(name):
                self.assertEqual(self.report(self.start_probe(how, WAITS_AFTER, "missing.bmp")), report)
                if err is not None:
                    self.assertEqual(self.read("err"), self.target.text(err))

    def test_run_that_ends_well_does_not_wait(self):
        # Ended by closing its window, in a console the probe never joins.
        self.write("f.bmp", make_bmp(8, 4))
        self.assertEqual(self.report(self.start_probe("own-close", WAITS_AFTER, "f.bmp")), ["waited", "ended 0"])

    def test_unix_terminal_does_not_wait(self):
        # Wine's console on a terminal counts the run alone as attached, as a
        # console of its own does, but it is no window of its own: the line
        # stays on the terminal, which hands the program no key anyway.
        master, slave = self.open_terminal(raw=True)
        screen = self.screen_of(master)
        run = self.start(self.target.command("missing.bmp"), self.env, stdin=slave,
                         stdout=slave, stderr=slave, terminal=slave)
        self.assertEqual(run.wait(WAIT), harness.FAILURE_STATUS)
        self.assert_console_shows(screen, OPEN_FAILED)


if __name__ == "__main__":
    harness.main("--probe")
