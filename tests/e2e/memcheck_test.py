"""Every way a run can end, under valgrind's memcheck: a full run and each
refusal, from the files of cli_test's and hostile_test's tables and the inputs
that are no regular file, and the window on a display of its own ended by a
console key or by closing it. Memcheck must find no error and no leak of any
kind, and the run must end as it does without valgrind (the counter aside).
The other tests check what that ending is.

The runs from the tables get no DISPLAY, so a full run there ends at the
window it cannot open. Only the blocks Xlib keeps for the life of a process
(xlib.supp) are left out of the leak check."""

import concurrent.futures
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import cli_test
import display_test
import harness
import hostile_test
import xwindow
from harness import make_bmp
from xvfb import VirtualDisplay

VALGRIND_ERROR = 99
VALGRIND = ["valgrind", "--tool=memcheck", "-q", f"--error-exitcode={VALGRIND_ERROR}",
            "--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
            "--track-origins=yes", "--num-callers=40",
            "--suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "xlib.supp")]


def file_cases():
    cases = [(name, data) for name, data, *_ in cli_test.FILE_CASES + hostile_test.HOSTILE_CASES]
    cases.append(("a larger image", make_bmp(320, 240)))
    return cases


def pipe_cases():
    # Not the pipe that claims nearly 4 GiB: memcheck takes minutes to track a
    # block that size, and the smaller claims take the same path.
    return [(name, data) for name, data, *_ in hostile_test.PIPE_CASES]


def masked(output):
    return re.sub(rb"counter= [0-9]+", b"counter= N", output)


class Memcheck(unittest.TestCase):
    TARGET = None

    def setUp(self):
        self.target = Memcheck.TARGET
        if self.target.windows:
            self.skipTest("memcheck runs Linux programs")
        if shutil.which("valgrind") is None:
            self.skipTest("valgrind is not installed")
        self.dir = tempfile.mkdtemp(prefix="simdgray-memcheck-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}

    def run_once(self, case_dir, argument, valgrind, pipe_data=None):
        log = os.path.join(case_dir, "valgrind.log")
        prefix = VALGRIND + [f"--log-file={log}"] if valgrind else []
        writer = None
        if pipe_data is not None:
            path = os.path.join(case_dir, argument)
            os.mkfifo(path)
            writer = threading.Thread(target=self.feed, args=(path, pipe_data), daemon=True)
            writer.start()
        result = subprocess.run(prefix + [self.target.program, argument], cwd=case_dir,
                                        env=self.env, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=300)
        if writer is not None:
            writer.join(timeout=10)
            os.remove(os.path.join(case_dir, argument))
        report = ""
        if valgrind and os.path.exists(log):
            with open(log, errors="replace") as f:
                report = f.read()
        return result, report

    @staticmethod
    def feed(path, data):
        try:
            with open(path, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass

    def compare(self, case_dir, argument, pipe_data=None):
        """Runs without and then under memcheck; gives what differs, or None."""
        plain, _ = self.run_once(case_dir, argument, False, pipe_data)
        checked, report = self.run_once(case_dir, argument, True, pipe_data)
        problems = []
        if checked.returncode == VALGRIND_ERROR or report.strip():
            problems.append("memcheck:\n" + report)
        if (masked(checked.stdout), checked.stderr, checked.returncode) != \
                (masked(plain.stdout), plain.stderr, plain.returncode):
            problems.append(f"under memcheck {checked.returncode} {checked.stdout!r} {checked.stderr!r}, "
                            f"without {plain.returncode} {plain.stdout!r} {plain.stderr!r}")
        return "\n".join(problems) or None

    def run_cases(self, cases):
        """cases: (name, prepare) where prepare(case_dir) gives the argument
        and the data for a pipe (or None). Runs them side by side."""
        def one(index_case):
            index, (name, prepare) = index_case
            case_dir = os.path.join(self.dir, str(index))
            os.mkdir(case_dir)
            argument, pipe_data = prepare(case_dir)
            return name, self.compare(case_dir, argument, pipe_data)

        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
            for name, problem in pool.map(one, enumerate(cases)):
                with self.subTest(name):
                    self.assertIsNone(problem, problem)

    def test_files(self):
        def from_file(data):
            def prepare(case_dir):
                with open(os.path.join(case_dir, "f.bmp"), "wb") as f:
                    f.write(data)
                return "f.bmp", None
            return prepare
        self.run_cases([(name, from_file(data)) for name, data in file_cases()])

    def test_pipes(self):
        self.run_cases([(name, lambda case_dir, data=data: ("f.bmp", data)) for name, data in pipe_cases()])

    def test_other_refusals(self):
        def directory(case_dir):
            os.mkdir(os.path.join(case_dir, "d.bmp"))
            return "d.bmp", None
        self.run_cases([
            ("missing file", lambda case_dir: ("missing.bmp", None)),
            ("empty path", lambda case_dir: ("", None)),
            ("path too long", lambda case_dir: ("p" * 256 + ".bmp", None)),
            ("directory", directory),
        ])

    def test_window(self):
        """The window shown and the run ended both ways, the display closed
        at the end; the key comes through a pseudo-terminal that is the
        run's controlling terminal."""
        def console_key(display, window, master):
            os.write(master, b"\r")

        def close_request(display, window, master):
            xwindow.request_close(display.name, window)

        with open(os.path.join(self.dir, "f.bmp"), "wb") as f:
            f.write(make_bmp(64, 40))
        shown = re.escape(self.target.text(harness.NAME_LINE.format("f.bmp"), harness.SIZE_LINE.format(64, 40))) \
            + b"counter= N\n" + re.escape(self.target.text(harness.PROMPT))
        for name, end in [("console key", console_key), ("close request", close_request)]:
            with self.subTest(name), VirtualDisplay() as display:
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                self.addCleanup(os.close, slave)
                before = display_test.DisplayTest.terminal_mode(slave)
                log = os.path.join(self.dir, "valgrind.log")
                terminal = os.ttyname(slave)
                with open(os.path.join(self.dir, "out"), "wb") as out, \
                        open(os.path.join(self.dir, "err"), "wb") as err:
                    process = subprocess.Popen(VALGRIND + [f"--log-file={log}", self.target.program, "f.bmp"],
                                               cwd=self.dir, env=display.env, stdin=subprocess.DEVNULL,
                                               stdout=out, stderr=err, start_new_session=True,
                                               preexec_fn=lambda: os.close(os.open(terminal, os.O_RDWR)))
                self.addCleanup(self.stop, process)
                window = xwindow.find_window(display.env, display_test.TITLE_PATTERN, timeout=240,
                                             running=lambda: process.poll() is None)
                self.assertIsNotNone(window, "no window")
                # Keys are read once the terminal has been set for them.
                deadline = time.monotonic() + 120
                while display_test.DisplayTest.terminal_mode(slave) == before and time.monotonic() < deadline:
                    time.sleep(0.05)
                end(display, window, master)
                status = process.wait(timeout=240)
                with open(log, errors="replace") as f:
                    report = f.read()
                with open(os.path.join(self.dir, "out"), "rb") as f:
                    out = masked(f.read())
                with open(os.path.join(self.dir, "err"), "rb") as f:
                    err = f.read()
                self.assertEqual(report.strip(), "", "memcheck:\n" + report)
                self.assertEqual((status, err), (0, b""))
                self.assertRegex(out, b"\\A" + shown + b"\\Z")

    @staticmethod
    def stop(process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()


if __name__ == "__main__":
    harness.main(Memcheck)
