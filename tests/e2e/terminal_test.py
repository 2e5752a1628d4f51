"""The Linux build's hold on its controlling terminal, in a pseudo-terminal as
a user has it: which typed keys the display phase takes and which stay for
the shell, a stop with Ctrl+Z and fg under dash and bash, and every signal
that ends the process; each leaves the terminal's mode as it found it."""

import os
import re
import resource
import signal
import unittest

import harness
from harness import WAIT, make_bmp, terminal_mode, wait_until

SHELL_PROMPT = b"PROMPT> "
STTY_MODE = re.compile(rb"^([0-9a-f]+(?::[0-9a-f]+){10,})\r$", re.M)
# Every signal whose default action ends the process, and those that dump core.
ENDING_SIGNALS = [
    signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
    signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGPIPE,
    signal.SIGALRM, signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM,
    signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS, signal.SIGRTMIN, signal.SIGRTMAX,
]
CORE_SIGNALS = {signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE,
                signal.SIGSEGV, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSYS}
# The sanitized build's runtime takes these itself unless told not to; what
# is tried here is the program's own handling.
ASAN_LEAVES_SIGNALS = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"
# Big enough for a core of the program, so that a dump is seen when it is made.
CORE_LIMIT = 1 << 30


def process_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def child_of(parent):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == parent:
                        return int(entry)
            except (OSError, IndexError):
                continue
    return None


def soft_core_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        line = next(line for line in f if line.startswith("Max core file size"))
    value = line.split()[4]
    return float("inf") if value == "unlimited" else int(value)


class Shell:
    """A program (a shell) whose controlling terminal is a pseudo-terminal,
    as a user's is; `screen` collects everything the terminal shows."""

    def __init__(self, test, command, env, terminal=None):
        self.master, self.slave = terminal or test.open_terminal()
        self.process = test.start(command, env, stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                  terminal=self.slave).process
        self.screen = test.screen_of(self.master).data

    def type(self, data):
        os.write(self.master, data)

    def wait_for(self, pattern, start=0, what=None):
        """The first match of pattern on the screen from offset start on."""
        regex = re.compile(pattern)
        return wait_until(lambda: regex.search(bytes(self.screen), start), what or repr(pattern))

    def command(self, line, pattern):
        """Types a command line and waits for its output and the prompt after
        it; gives the match of pattern in the output."""
        start = len(self.screen)
        self.type(line + b"\n")
        end = self.wait_for(re.escape(SHELL_PROMPT), start + len(line), "the prompt after " + repr(line))
        match = re.compile(pattern).search(bytes(self.screen[:end.start()]), start + len(line))
        if match is None:
            raise AssertionError("%r gave %r" % (line, bytes(self.screen[start:])))
        return match


class Fixture(harness.Case):
    @classmethod
    def setUpClass(cls):
        if cls.target.windows:
            raise unittest.SkipTest("a Windows console has no terminal mode")
        env = dict(cls.enterClassContext(harness.VirtualDisplay()).env)
        asan = env.get("ASAN_OPTIONS")
        env["ASAN_OPTIONS"] = asan + ":" + ASAN_LEAVES_SIGNALS if asan else ASAN_LEAVES_SIGNALS
        # The program is started by its name, as a user would.
        env["PATH"] = os.path.dirname(cls.target.program) + os.pathsep + env.get("PATH", "")
        cls.env = env

    def setUp(self):
        super().setUp()
        self.write("f.bmp", make_bmp(64, 40))
        self.program = os.path.basename(self.target.program).encode()

    def wait_for_run_key_mode(self, slave):
        """Waits until the program has the terminal for single keys; a
        shell's line editor also reads without ICANON, but waits for a byte."""
        wait_until(lambda: b"min = 0;" in harness.terminal_settings(slave), "the program's key mode")
        self.assert_key_mode(slave, None)


class TypedKeys(Fixture):
    """The display phase takes, one key press (all of its bytes) per poll,
    every key that waits while its loop runs, as the Windows build does in a
    console; what is typed once it has ended stays for the shell, which reads
    a line after the run."""

    SCRIPT = b'%s f.bmp; echo "status:$?"; read line; echo "got:[$line]"'

    def test_keys_left_for_the_shell(self):
        prompt = self.target.text(harness.PROMPT)
        for name, before, during, after, line in [
            ("keys typed before the window", b"kb\n", None, b"later\n", b"later"),
            ("a letter", None, b"k", b"b\n", b"b"),
            ("Enter", None, b"\r", b"b\n", b"b"),
            ("a cursor key", None, b"\x1b[A", b"b\n", b"b"),
            ("a cursor key and a letter together", None, b"\x1b[Ab", b"c\n", b"c"),
            ("a function key", None, b"\x1b[15~", b"b\n", b"b"),
            ("the Linux console's F1", None, b"\x1b[[A", b"b\n", b"b"),
            ("a cursor key in application mode", None, b"\x1bOA", b"b\n", b"b"),
            ("Alt with a letter", None, b"\x1bx", b"b\n", b"b"),
            ("Escape alone", None, b"\x1b", b"b\n", b"b"),
            ("a two-byte character", None, "é".encode(), b"b\n", b"b"),
            ("a three-byte character", None, "あ".encode(), b"b\n", b"b"),
        ]:
            with self.subTest(name):
                master, slave = self.open_terminal()
                before_mode = terminal_mode(slave)
                if before:
                    os.write(master, before)
                shell = Shell(self, [b"sh", b"-c", self.SCRIPT % self.program], self.env, (master, slave))
                shell.wait_for(re.escape(prompt), what="the program's prompt")
                if during:
                    self.wait_for_run_key_mode(slave)
                    shell.type(during)
                status = shell.wait_for(rb"status:(\d+)\r\n", what="the end of the run")
                self.assertEqual(status.group(1), b"0")
                if during:
                    # Nothing of the key was echoed.
                    self.assertEqual(bytes(shell.screen[status.start() - len(prompt):status.start()]), prompt)
                shell.type(after)
                got = shell.wait_for(rb"got:\[(.*)\]\r\n", what="the shell's line")
                self.assertEqual(got.group(1), line)
                self.assertEqual(shell.process.wait(WAIT), 0)
                self.assertEqual(terminal_mode(slave), before_mode)


class JobControl(Fixture):
    """Ctrl+Z during the display phase: the shell gets its terminal back as
    the user had it, and after fg a single key ends the run again."""

    SHELLS = [
        ("dash", [b"dash", b"-i"]),
        ("bash", [b"bash", b"--norc", b"--noprofile", b"-i"]),
    ]

    def test_stop_and_continue(self):
        for shell_name, command in self.SHELLS:
            for how, resume in [
                ("fg, then a key", [b"fg\n", b"k"]),
                # Typed ahead: the key waits in the terminal until the run has
                # taken it again.
                ("fg and a key typed together", [b"fg\nk"]),
            ]:
                with self.subTest(shell=shell_name, resume=how):
                    self.stop_and_continue(command, resume)

    def stop_and_continue(self, command, resume):
        env = dict(self.env, PS1=SHELL_PROMPT.decode(), ENV="", TERM="dumb")
        shell = Shell(self, command, env)
        shell.wait_for(re.escape(SHELL_PROMPT), what="the shell's prompt")
        user_mode = shell.command(b"stty -g", STTY_MODE).group(1)

        start = len(shell.screen)
        shell.type(self.program + b" f.bmp\n")
        shell.wait_for(re.escape(self.target.text(harness.PROMPT)), start, "the program's prompt")
        self.wait_for_run_key_mode(shell.slave)
        program = wait_until(lambda: child_of(shell.process.pid), "the program's process")

        start = len(shell.screen)
        shell.type(b"\x1a")
        shell.wait_for(re.escape(SHELL_PROMPT), start, "the prompt after Ctrl+Z")
        self.assertEqual(process_state(program), "T")
        self.assertEqual(shell.command(b"echo marker-$((6*7))", rb"marker-(\d+)\r\n").group(1), b"42")
        self.assertEqual(shell.command(b"stty -g", STTY_MODE).group(1), user_mode)

        start = len(shell.screen)
        shell.type(resume[0])
        for typed in resume[1:]:
            self.wait_for_run_key_mode(shell.slave)
            shell.type(typed)
        shell.wait_for(re.escape(SHELL_PROMPT), start, "the prompt after the run")
        self.assertEqual(shell.command(b"echo status:$?", rb"status:(\d+)\r\n").group(1), b"0")
        self.assertEqual(shell.command(b"stty -g", STTY_MODE).group(1), user_mode)
        shell.type(b"exit\n")
        self.assertEqual(shell.process.wait(WAIT), 0)


class EndingSignals(Fixture):
    """Each signal whose default action ends the process, sent during the
    display phase: the terminal's mode is put back and the process ends by
    that signal, with a core dump exactly when the signal and the limits make
    one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        limits = resource.getrlimit(resource.RLIMIT_CORE)
        hard = limits[1]
        resource.setrlimit(resource.RLIMIT_CORE,
                           (CORE_LIMIT if hard == resource.RLIM_INFINITY else min(hard, CORE_LIMIT), hard))
        cls.addClassCleanup(resource.setrlimit, resource.RLIMIT_CORE, limits)

    def test_every_ending_signal_puts_the_terminal_back(self):
        with open("/proc/sys/kernel/core_pattern") as f:
            # A dump handed to a program may be refused by it; only a dump
            # to a file is sure to be made when the limits allow it.
            dump_to_file = not f.read().startswith("|")
        for number in ENDING_SIGNALS:
            with self.subTest(signal.Signals(number).name):
                master, slave = self.open_terminal()
                before = terminal_mode(slave)
                run = self.start_shown(make_bmp(64, 40), self.env, terminal=slave)
                self.assert_key_mode(slave, before)
                may_dump = soft_core_limit(run.process.pid) > 0
                run.process.send_signal(number)
                ended = os.waitid(os.P_PID, run.process.pid, os.WEXITED | os.WNOWAIT)
                self.assertEqual(ended.si_status, number)
                self.assertIn(ended.si_code, (os.CLD_KILLED, os.CLD_DUMPED))
                if dump_to_file:
                    self.assertEqual(ended.si_code == os.CLD_DUMPED, number in CORE_SIGNALS and may_dump)
                self.assertEqual(run.wait(), -number)
                self.assertEqual(terminal_mode(slave), before)


if __name__ == "__main__":
    harness.main()
