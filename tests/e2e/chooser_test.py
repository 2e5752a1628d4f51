"""Runs without an argument, for the build named on the command line: the
Open dialog (Wine's on Windows builds, zenity's on Linux) under a private X
display, driven with xdotool; on Linux also the terminal prompt in a
pseudo-terminal, a stand-in zenity that shows what the program hands it, and
a run with no way to ask at all."""

import fcntl
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import harness
from harness import make_bmp
from wine_session import PrivateWinePrefix
from xvfb import VirtualDisplay

DISPLAY_TITLE = "表示ウィンドウ"
FILTER_TEXT = "BMPファイル(*.bmp)"
TERMINAL_PROMPT = "開く [" + FILTER_TEXT + "]: "
NOT_FOUND = "ファイルが見つかりません。ファイル名を確認してください。\n"
# Wine's file dialog asks for the label of every drive, and Wine reports on
# the host's standard error that it may not read the device behind Z:.
WINE_HOST_LINE = re.compile(rb"^wine: [^\n]*\n", re.M)
WAIT = 60  # seconds; generous for a cold Wine on a busy machine
# Found before any test narrows the PATH it gives the program.
XDOTOOL = shutil.which("xdotool") or "xdotool"


def xdotool(env, *args):
    return subprocess.run([XDOTOOL, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=30).stdout


def named_windows(env):
    """The viewable windows that have a name, with their names."""
    ids = xdotool(env, "search", "--onlyvisible", "--name", ".").split()
    return [(w, xdotool(env, "getwindowname", w).decode("utf-8", "replace").rstrip("\n")) for w in ids]


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.1)


def end_stand_in(pid, script):
    """Kills what is left of a stand-in, if pid is still that stand-in."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            if script.encode() in f.read().split(b"\0"):
                os.kill(pid, signal.SIGKILL)
    except (OSError, ProcessLookupError):
        pass


def path_of_length(base, length, name="x.bmp"):
    """A path of exactly length bytes under base that ends in name."""
    folder = "d" * (length - len(base) - 2 - len(name))
    assert 0 < len(folder) < 256, "the temporary folder's path is too long for this case"
    return os.path.join(base, folder, name)


class Fixture(unittest.TestCase):
    TARGET = None

    def setUp(self):
        self.target = Fixture.TARGET
        self.dir = tempfile.mkdtemp(prefix="simdgray-chooser-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write_bmp(self, path, width=8, height=2):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(make_bmp(width, height))
        return path

    def display(self):
        display = VirtualDisplay()
        display.__enter__()
        self.addCleanup(display.__exit__, None, None, None)
        return display.env

    def start(self, env, terminal=False, new_session=False):
        """Starts the program without an argument. With terminal, a
        pseudo-terminal is its controlling terminal and standard input, and
        self.screen collects what it shows."""
        options = dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=self.dir)
        if not terminal:
            process = subprocess.Popen(self.target.command(), stdin=subprocess.DEVNULL,
                                       start_new_session=new_session, **options)
            self.addCleanup(self.stop, process)
            return process
        master, slave = pty.openpty()

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        process = subprocess.Popen(self.target.command(), stdin=slave, preexec_fn=own_terminal, **options)
        os.close(slave)
        self.master = master
        self.screen = bytearray()
        reader = threading.Thread(target=self.read_screen, args=(master, self.screen), daemon=True)
        reader.start()
        self.addCleanup(os.close, master)
        self.addCleanup(reader.join, 10)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def read_screen(master, screen):
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:
                return
            if not data:
                return
            screen += data

    def stop(self, process):
        if process.poll() is None:
            process.kill()
            process.communicate()

    def finish(self, process, env):
        """Waits for the run to end, ending the display phase if its window
        comes up. Gives stdout, stderr, status and whether the window was seen."""
        shown = False
        deadline = time.monotonic() + WAIT
        while process.poll() is None:
            windows = [w for w, name in named_windows(env) if name == DISPLAY_TITLE]
            if windows:
                self.end_display(env, windows[0])
                shown = True
                break
            self.assertLess(time.monotonic(), deadline, "the run neither ended nor showed its window")
            time.sleep(0.1)
        stdout, stderr = process.communicate(timeout=WAIT)
        if self.target.windows:
            stderr = WINE_HOST_LINE.sub(b"", stderr)
        return stdout, stderr, process.returncode, shown

    def end_display(self, env, window):
        """As a user would: Alt+F4 in Wine's window, a key in the Linux
        build's console."""
        if self.target.windows:
            xdotool(env, "windowfocus", "--sync", window, "key", "alt+F4")
        else:
            os.write(self.master, b"\n")

    def assert_full_run(self, result, name):
        stdout, stderr, status, shown = result
        newline = b"\r\n" if self.target.windows else b"\n"
        head = self.target.text(harness.NAME_LINE.format(name), harness.SIZE_LINE.format(8, 2))
        tail = self.target.text(harness.PROMPT) if shown else b""
        self.assertRegex(stdout, b"\\A" + re.escape(head) + b"counter= [0-9]+" + newline + re.escape(tail) + b"\\Z")
        self.assertEqual(stderr, b"", stderr.decode("utf-8", "replace") + repr(stdout))
        self.assertEqual(status, 0)

    def assert_open_failed(self, result):
        stdout, stderr, status, _ = result
        self.assertEqual(stdout, b"")
        self.assertEqual(stderr, self.target.text(harness.OPEN_FAILED))
        self.assertEqual(status, harness.FAILURE_STATUS)


class OpenDialog(Fixture):
    """The desktop's dialog, as a user works it."""

    @classmethod
    def setUpClass(cls):
        cls.wine_prefix = None
        if Fixture.TARGET.windows:
            session = PrivateWinePrefix(Fixture.TARGET)
            cls.wine_prefix = session.__enter__().path
            cls.addClassCleanup(session.__exit__, None, None, None)

    def wait_for_dialog(self, env, process):
        def dialog():
            if process.poll() is not None:
                self.fail("the run ended while a dialog was awaited: %r" % (process.communicate(),))
            others = [w for w, name in named_windows(env) if name != DISPLAY_TITLE]
            return others[0] if others else None
        window = wait_until(dialog, "the Open dialog")
        xdotool(env, "windowfocus", "--sync", window)
        return window

    def press_until_closed(self, env, process, dialog, key):
        """The GTK chooser may still be completing a typed name and let a
        first key pass; the dialog's going away shows that one was taken."""
        for _ in range(10):
            xdotool(env, "key", key)
            deadline = time.monotonic() + 1
            while time.monotonic() < deadline:
                if process.poll() is not None or dialog not in dict(named_windows(env)):
                    return
                time.sleep(0.1)

    def start_run(self):
        env = self.display()
        # GTK keeps a list of recently chosen files; not the user's own list.
        for variable in ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"]:
            env[variable] = os.path.join(self.dir, "home", variable.lower())
        if self.wine_prefix:
            env["SIMDGRAY_WINEPREFIX"] = self.wine_prefix
        # The Linux build's window and prompt need a console to end by a key.
        process = self.start(env, terminal=not self.target.windows)
        return env, process

    def test_cancel_ends_with_the_open_message(self):
        # Closing the dialog is a cancel too; without a window manager only
        # Wine's own Alt+F4 closes it.
        keys = ["Escape", "alt+F4"] if self.target.windows else ["Escape"]
        for key in keys:
            with self.subTest(key):
                env, process = self.start_run()
                self.wait_for_dialog(env, process)
                xdotool(env, "key", key)
                self.assert_open_failed(self.finish(process, env))

    def test_typed_path_runs_the_chosen_file(self):
        path = self.write_bmp(os.path.join(self.dir, "sub", "chosen.bmp"))
        env, process = self.start_run()
        self.wait_for_dialog(env, process)
        if self.target.windows:
            typed = "Z:" + path.replace("/", "\\")
        else:
            # The GTK chooser takes a typed path in its location field.
            xdotool(env, "key", "ctrl+l")
            typed = path
        xdotool(env, "type", "--delay", "15", typed)
        self.press_until_closed(env, process, self.wait_for_dialog(env, process), "Return")
        self.assert_full_run(self.finish(process, env), "chosen.bmp")


class LinuxOnly(Fixture):
    def setUp(self):
        super().setUp()
        if self.target.windows:
            self.skipTest("the Linux stand-in for the dialog")
        self.env = self.display()
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        # Only what the test puts there is on the PATH: no zenity of the machine.
        self.env["PATH"] = self.bin

    def chosen_names(self):
        """Names a user may give, and whether the run takes them: (label, name,
        last component or None for a refusal, whether the dialog refuses it as
        no file and stays open)."""
        good = self.write_bmp(os.path.join(self.dir, "pictures", "good.bmp"))
        longest = self.write_bmp(path_of_length(self.dir, 255))
        too_long = self.write_bmp(path_of_length(self.dir, 256))
        return [
            ("a file", good, "good.bmp", False),
            ("relative to the working folder", "pictures/good.bmp", "good.bmp", False),
            ("255 bytes, the most the buffer holds", longest, "x.bmp", False),
            ("256 bytes", too_long, None, False),
            ("a folder", self.folder(), None, True),
            ("no such file", os.path.join(self.dir, "missing.bmp"), None, True),
        ]

    def folder(self):
        path = os.path.join(self.dir, "folder.bmp")
        os.makedirs(path, exist_ok=True)
        return path

    def check_chosen(self, result, shown_name):
        if shown_name is None:
            self.assert_open_failed(result)
        else:
            self.assert_full_run(result, shown_name)


class TerminalPrompt(LinuxOnly):
    """No zenity on the PATH: the controlling terminal asks."""

    def answer(self, *answers):
        """Gives each answer when the question comes; every answer but the
        last must be asked for again. The terminal echoes each answer, and
        its line feeds come out as CR LF."""
        process = self.start(self.env, terminal=True)
        prompt = TERMINAL_PROMPT.encode("utf-8")
        shown = b""
        for i, typed in enumerate(answers):
            shown += prompt
            wait_until(lambda: len(self.screen) >= len(shown) or process.poll() is not None, "the prompt")
            self.assertEqual(bytes(self.screen), shown)
            os.write(self.master, typed)
            if i < len(answers) - 1:
                shown += typed.replace(b"\n", b"\r\n") + NOT_FOUND.replace("\n", "\r\n").encode("utf-8")
        return self.finish(process, self.env)

    def test_chosen_names(self):
        # A name the dialog would not take as a file is asked for again; an
        # empty line then ends the question.
        for label, name, shown_name, asked_again in self.chosen_names():
            with self.subTest(label):
                answers = [name.encode() + b"\n"] + ([b"\n"] if asked_again else [])
                self.check_chosen(self.answer(*answers), shown_name)

    def test_asked_again_until_a_file_or_a_cancel(self):
        good = self.write_bmp(os.path.join(self.dir, "good.bmp"))
        missing = os.path.join(self.dir, "missing.bmp").encode() + b"\n"
        for label, answers, shown_name in [
            ("no such file, then a file", [missing, good.encode() + b"\n"], "good.bmp"),
            ("a folder, then an empty line", [self.folder().encode() + b"\n", b"\n"], None),
            ("no such file twice, then end of input", [missing, missing, b"\x04"], None),
            ("no such file, then 256 bytes", [missing, self.write_bmp(path_of_length(self.dir, 256)).encode() + b"\n"],
             None),
        ]:
            with self.subTest(label):
                self.check_chosen(self.answer(*answers), shown_name)

    def test_empty_line_and_end_of_input_cancel(self):
        for label, typed in [("empty line", b"\n"), ("end of input", b"\x04")]:
            with self.subTest(label):
                self.assert_open_failed(self.answer(typed))


class ZenityStandIn(LinuxOnly):
    """A zenity of the test's own on the PATH, which records how it was
    started and answers as told."""

    def install_zenity(self, output, status):
        self.record = os.path.join(self.dir, "zenity-argv.json")
        script = os.path.join(self.bin, "zenity")
        with open(script, "w") as f:
            f.write(f"#!{sys.executable}\n"
                    "import json, sys\n"
                    f"json.dump(sys.argv[1:], open({self.record!r}, 'w'))\n"
                    "sys.stderr.write('Gtk-Message: toolkit chatter\\n')\n"
                    f"sys.stdout.write({output!r})\n"
                    f"sys.exit({status})\n")
        os.chmod(script, 0o755)

    def run_chooser(self, output, status):
        self.install_zenity(output, status)
        # A terminal is there, and must not be asked.
        process = self.start(self.env, terminal=True)
        result = self.finish(process, self.env)
        self.assertNotIn(TERMINAL_PROMPT.encode("utf-8"), bytes(self.screen))
        return result

    def test_started_with_the_filter_and_no_shell(self):
        path = self.write_bmp(os.path.join(self.dir, "good.bmp"))
        self.assert_full_run(self.run_chooser(path + "\n", 0), "good.bmp")
        with open(self.record) as f:
            self.assertEqual(json.load(f), ["--file-selection", "--file-filter=" + FILTER_TEXT + " | *.bmp"])

    def test_chosen_names(self):
        # The GTK chooser itself never hands over a name that is no file; the
        # program refuses one all the same.
        for label, name, shown_name, _ in self.chosen_names():
            with self.subTest(label):
                self.check_chosen(self.run_chooser(name + "\n", 0), shown_name)

    def test_signal_ends_the_chooser_with_the_run(self):
        # A zenity that keeps its dialog open until it is ended.
        pid_file = os.path.join(self.dir, "zenity.pid")
        script = os.path.join(self.bin, "zenity")
        with open(script, "w") as f:
            f.write(f"#!{sys.executable}\n"
                    "import os, time\n"
                    f"with open({pid_file!r} + '.new', 'w') as f: f.write(str(os.getpid()))\n"
                    f"os.rename({pid_file!r} + '.new', {pid_file!r})\n"
                    "time.sleep(600)\n")
        os.chmod(script, 0o755)
        for number in [signal.SIGTERM, signal.SIGHUP, signal.SIGINT]:
            with self.subTest(signal.Signals(number).name):
                process = self.start(self.env, new_session=True)
                zenity = int(wait_until(lambda: os.path.exists(pid_file) and open(pid_file).read(), "the chooser"))
                os.remove(pid_file)
                self.addCleanup(end_stand_in, zenity, script)
                process.send_signal(number)
                process.communicate(timeout=WAIT)
                self.assertEqual(process.returncode, -number)
                self.assertFalse(os.path.exists("/proc/%d" % zenity), "the chooser outlived the run")

    def test_exit_status_other_than_0_is_a_cancel(self):
        path = self.write_bmp(os.path.join(self.dir, "good.bmp"))
        for status in [1, 5, 255]:
            with self.subTest(status=status):
                self.assert_open_failed(self.run_chooser(path + "\n", status))


class NoWayToAsk(LinuxOnly):
    def test_without_a_terminal_the_dialog_fails_at_once(self):
        # Without a display, or with one but no zenity, and no controlling terminal.
        no_display = dict(self.env)
        del no_display["DISPLAY"]
        for label, env in [("no display", no_display), ("no zenity", self.env)]:
            with self.subTest(label):
                process = self.start(env, new_session=True)
                stdout, stderr = process.communicate(timeout=WAIT)
                self.assert_open_failed((stdout, stderr, process.returncode, False))


if __name__ == "__main__":
    harness.main(Fixture)
