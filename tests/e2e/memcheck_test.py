"""Every way a run can end, under valgrind's memcheck: a full run and each
refusal, from the files and paths of the command-line tables
(harness.FILE_CASES, HOSTILE_CASES, PIPE_CASES, PATH_CASES), and the
window on a display of its own ended by a console key, by closing it, by
the server's end and by garbage from the display. Memcheck must find no
error and no leak of any kind (nothing is suppressed), and the run must end
as it does without valgrind (the counter aside). The other tests check what
that ending is.

The runs from the tables get no DISPLAY, so a full run there ends at the
window it cannot open."""

import concurrent.futures
import contextlib
import os
import re
import shutil
import subprocess

import harness
from harness import make_bmp, shown_run

VALGRIND_ERROR = 99
VALGRIND = ["valgrind", "--tool=memcheck", "-q", f"--error-exitcode={VALGRIND_ERROR}",
            "--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
            "--track-origins=yes", "--num-callers=40"]
# At its default verbosity, which -q quiets, valgrind also warns of a system
# call given a descriptor that is none, such as a close(-1); the rest of what
# it says then is its banner and its summaries.
VALGRIND_WARNING = "Warning:"


def file_cases():
    cases = [(name, data) for name, data, *_ in harness.FILE_CASES + harness.HOSTILE_CASES]
    cases.append(("a larger image", make_bmp(320, 240)))
    return cases


def pipe_cases():
    # Not the pipe that claims nearly 4 GiB: memcheck takes minutes to track a
    # block that size, and the smaller claims take the same path.
    return [(name, data) for name, data, *_ in harness.PIPE_CASES]


def masked(output):
    return re.sub(rb"counter= [0-9]+", b"counter= N", output)


def report_of(log):
    if not os.path.exists(log):
        return ""
    with open(log, errors="replace") as f:
        return f.read()


class Memcheck(harness.Case):
    def setUp(self):
        super().setUp()
        self.linux_only("memcheck runs Linux programs")
        if shutil.which("valgrind") is None:
            self.skipTest("valgrind is not installed")
        self.env = harness.without_display()

    def run_once(self, case_dir, argument, valgrind, pipe_data=None, env=None, warnings=False):
        log = os.path.join(case_dir, "valgrind.log")
        flags = [flag for flag in VALGRIND if flag != "-q"] if warnings else VALGRIND
        prefix = flags + [f"--log-file={log}"] if valgrind else []
        with contextlib.ExitStack() as pipe:
            if pipe_data is not None:
                pipe.enter_context(harness.fed_pipe(os.path.join(case_dir, argument), pipe_data))
            result = subprocess.run(prefix + [self.target.program, argument], cwd=case_dir,
                                    env=env or self.env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=300)
        return result, report_of(log) if valgrind else ""

    def compare(self, case_dir, argument, pipe_data=None, env=None, warnings=False):
        """Runs without and then under memcheck (with its warnings, at its
        default verbosity); gives what differs, or None."""
        plain, _ = self.run_once(case_dir, argument, False, pipe_data, env)
        checked, report = self.run_once(case_dir, argument, True, pipe_data, env, warnings)
        problems = []
        unquiet = VALGRIND_WARNING in report if warnings else report.strip()
        if checked.returncode == VALGRIND_ERROR or unquiet:
            problems.append("memcheck:\n" + report)
        if (masked(checked.stdout), checked.stderr, checked.returncode) != \
                (masked(plain.stdout), plain.stderr, plain.returncode):
            problems.append(f"under memcheck {checked.returncode} {checked.stdout!r} {checked.stderr!r}, "
                            f"without {plain.returncode} {plain.stdout!r} {plain.stderr!r}")
        return "\n".join(problems) or None

    def run_cases(self, cases, warnings=False):
        """cases: (name, prepare) where prepare(case_dir) gives the argument
        and the data for a pipe (or None), and may give the environment
        too. Runs them side by side, with memcheck's warnings when asked."""
        def one(index_case):
            index, (name, prepare) = index_case
            case_dir = self.path(str(index))
            os.mkdir(case_dir)
            argument, pipe_data, *env = prepare(case_dir)
            return name, self.compare(case_dir, argument, pipe_data, *env, warnings=warnings)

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

    def test_paths(self):
        def from_path(make, argument):
            def prepare(case_dir):
                make(case_dir)
                return argument, None
            return prepare
        self.run_cases([(name, from_path(make, argument)) for name, make, argument, *_ in harness.PATH_CASES])

    def test_setup_faults(self):
        """Each setup reply no server may give is refused without a read
        outside what the server sent."""
        def on_server(answer):
            def prepare(case_dir):
                server = self.enterContext(harness.FakeServer(answer=answer))
                with open(os.path.join(case_dir, "f.bmp"), "wb") as f:
                    f.write(make_bmp(8, 2))
                return "f.bmp", None, dict(self.env, DISPLAY=server.display)
            return prepare
        self.run_cases([(name, on_server(answer)) for name, answer in harness.SETUP_FAULTS])

    def test_no_display_to_open(self):
        """Without a display to open the run touches no socket it has not
        opened: memcheck, at its default verbosity, warns of none."""
        def without_a_server(env):
            def prepare(case_dir):
                with open(os.path.join(case_dir, "f.bmp"), "wb") as f:
                    f.write(make_bmp(8, 2))
                return "f.bmp", None, env
            return prepare
        # Bound but not listening, so that no other test's server takes the
        # number meanwhile.
        unused, nothing_listens = harness.bind_display_socket()
        self.addCleanup(unused.close)
        self.run_cases([
            ("no DISPLAY", without_a_server(self.env)),
            ("a display where nothing listens", without_a_server(dict(self.env, DISPLAY=nothing_listens))),
        ], warnings=True)

    def test_window(self):
        """The window shown and the run ended each way, the connection
        released at the end; the key comes through a pseudo-terminal that is
        the run's controlling terminal. The display is behind a proxy, which
        passes everything on until it slips garbage in."""
        def console_key(display, proxy, window, master):
            os.write(master, b"\r")

        def close_request(display, proxy, window, master):
            harness.request_close(display.env, window)

        def server_ends(display, proxy, window, master):
            display.process.kill()
            display.process.wait()

        def garbage(display, proxy, window, master):
            proxy.inject(lambda sequence: bytes(range(200, 232)))

        self.write("f.bmp", make_bmp(64, 40))
        log = self.path("valgrind.log")
        lost = (harness.run_lines("f.bmp", 64, 40, shown=True), harness.DISPLAY_LOST, harness.FAILURE_STATUS)
        for name, end, expected in [
            ("console key", console_key, shown_run("f.bmp", 64, 40)),
            ("close request", close_request, shown_run("f.bmp", 64, 40)),
            ("the server ends", server_ends, lost),
            ("garbage from the display", garbage, lost),
        ]:
            with self.subTest(name), harness.VirtualDisplay() as display, \
                    harness.SilentProxy(display.env) as proxy:
                master, slave = self.open_terminal()
                before = harness.terminal_mode(slave)
                program = self.start(VALGRIND + [f"--log-file={log}", self.target.program, "f.bmp"], proxy.env,
                                     terminal=slave)
                window = harness.find_window(display.env, harness.TITLE_PATTERN, timeout=240,
                                             running=program.running)
                self.assertIsNotNone(window, "no window; the run wrote %r" % (program.written(),))
                # Keys are read once the terminal has been set for them.
                self.assert_key_mode(slave, before, timeout=120)
                end(display, proxy, window, master)
                result = program.result(timeout=240)
                report = report_of(log)
                self.assertEqual(report.strip(), "", "memcheck:\n" + report)
                self.assert_run(result, *expected)


if __name__ == "__main__":
    harness.main()
