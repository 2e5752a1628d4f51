"""Faults of what surrounds a run rather than of its input, for the build named
on the command line: both streams on one file or pipe, a display lost while
the window is up, a display that never answers, standard streams the program
is started without, and output that cannot be written. Each must end as a
user can rely on: the lines in the order they were printed, one error line
and status -1 (or the ending signal), the terminal as it was."""

import os
import pty
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import tty
import unittest

import display_test
import harness
import xwindow
from harness import make_bmp
from wine_session import PrivateWinePrefix
from xvfb import VirtualDisplay

COUNTER = object()  # the counter line: one decimal number, whatever its value
NOT_A_BITMAP = b"this is plain text, not a bitmap\n"


def expected(target, *parts):
    """A pattern for the whole of some output: texts, and COUNTER for the
    counter line."""
    newline = b"\r\n" if target.windows else b"\n"
    pattern = b"".join(b"counter= [0-9]+" + re.escape(newline) if part is COUNTER
                       else re.escape(target.text(part)) for part in parts)
    return b"\\A" + pattern + b"\\Z"


def shown_lines(width, height):
    return [harness.NAME_LINE.format("f.bmp"), harness.SIZE_LINE.format(width, height), COUNTER,
            harness.PROMPT]


def without_display():
    return {k: v for k, v in os.environ.items() if k != "DISPLAY"}


class Program:
    """One run in a session of its own, its streams as given; `terminal` (the
    slave of a pseudo-terminal) becomes its controlling terminal, `closed`
    lists standard descriptors it starts without."""

    def __init__(self, target, args, cwd, env, stdout, stderr, terminal=None, closed=()):
        def prepare():
            if terminal is not None:
                os.close(os.open(os.ttyname(terminal), os.O_RDWR))
            for descriptor in closed:
                os.close(descriptor)
        self.process = subprocess.Popen(target.command(*args), cwd=cwd, env=env,
                                        stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                        start_new_session=True, preexec_fn=prepare)

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=90):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.running():
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()


class FaultTest(unittest.TestCase):
    TARGET = None

    def setUp(self):
        self.target = FaultTest.TARGET
        self.dir = tempfile.mkdtemp(prefix="simdgray-faults-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def start(self, args, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options):
        program = Program(self.target, args, self.dir, env, stdout, stderr, **options)
        self.addCleanup(program.stop)
        return program

    def open_terminal(self, raw=False):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        if raw:
            tty.setraw(slave)
        return master, slave

    def linux_only(self, why):
        if self.target.windows:
            self.skipTest(why)

    def windowed_env(self, env):
        """env for a run that opens a window; a Windows build gets a Wine
        prefix of its own, so that its desktop is made on env's display."""
        if not self.target.windows:
            return env
        prefix = PrivateWinePrefix(self.target).__enter__()
        self.addCleanup(prefix.__exit__, None, None, None)
        return prefix.env(env)


class StreamOrder(FaultTest):
    """Standard output is written before standard error wherever the two
    meet, as the Windows runtime does with redirected streams."""

    CASES = [
        ("not a bitmap", NOT_A_BITMAP, [harness.NAME_LINE.format("f.bmp")], harness.NOT_BITMAP),
        ("full run without a display", make_bmp(8, 2),
         [harness.NAME_LINE.format("f.bmp"), harness.SIZE_LINE.format(8, 2), COUNTER], harness.NO_WINDOW),
    ]

    def run_redirected(self, how):
        """Runs the program on f.bmp with its streams sent as `how` says;
        gives what arrived on each place, in a dict, and the status."""
        env = without_display()
        if how == "one pipe":
            result = subprocess.run(self.target.command("f.bmp"), cwd=self.dir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=120)
            return {"both": result.stdout}, result.returncode
        if how == "one file":
            with open(self.path("log"), "wb") as log:
                status = self.start(["f.bmp"], env, stdout=log, stderr=log).wait()
            return {"both": self.read("log")}, status
        if how == "a file each":
            with open(self.path("out"), "wb") as out, open(self.path("err"), "wb") as err:
                status = self.start(["f.bmp"], env, stdout=out, stderr=err).wait()
            return {"out": self.read("out"), "err": self.read("err")}, status
        # A terminal shows every print as it is made; raw, so that it shows
        # the bytes as written.
        master, slave = self.open_terminal(raw=True)
        program = self.start(["f.bmp"], env, stdout=slave, stderr=slave)
        status = program.wait()
        return {"both": self.terminal_output(master)}, status

    @staticmethod
    def terminal_output(master):
        os.set_blocking(master, False)
        data = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except (BlockingIOError, OSError):
                return data
            if not chunk:
                return data
            data += chunk

    def test_redirections(self):
        for how in ["one pipe", "one file", "a file each", "a terminal"]:
            for name, data, stdout, stderr in self.CASES:
                with self.subTest(how=how, case=name):
                    if how == "a terminal" and self.target.windows:
                        self.skipTest("Wine's console redraws what a Windows build writes to a terminal")
                    self.write("f.bmp", data)
                    outputs, status = self.run_redirected(how)
                    self.assertEqual(status, 255)
                    if "both" in outputs:
                        self.assertRegex(outputs["both"], expected(self.target, *stdout, stderr))
                    else:
                        self.assertRegex(outputs["out"], expected(self.target, *stdout))
                        self.assertEqual(outputs["err"], self.target.text(stderr))


class LostDisplay(FaultTest):
    """The X connection goes while the window is up: one error line after the
    run's lines, status -1, and the terminal as it was."""

    def setUp(self):
        super().setUp()
        self.linux_only("Wine, not the program, holds a Windows build's X connection")

    def end_while_shown(self, cut):
        with VirtualDisplay() as display:
            self.write("f.bmp", make_bmp(64, 40))
            master, slave = self.open_terminal()
            before = display_test.DisplayTest.terminal_mode(slave)
            with open(self.path("log"), "wb") as log:
                program = self.start(["f.bmp"], display.env, stdout=log, stderr=log, terminal=slave)
            window = xwindow.find_window(display.env, display_test.TITLE_PATTERN, running=program.running)
            self.assertIsNotNone(window, "no window; output so far: %r" % self.read("log"))
            # The run polls the terminal for keys once the mode has changed.
            deadline = time.monotonic() + 30
            while display_test.DisplayTest.terminal_mode(slave) == before and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertNotEqual(display_test.DisplayTest.terminal_mode(slave), before)
            cut(display, window)
            self.assertEqual(program.wait(), 255)
        self.assertRegex(self.read("log"), expected(self.target, *shown_lines(64, 40), harness.DISPLAY_LOST))
        self.assertEqual(display_test.DisplayTest.terminal_mode(slave), before)

    def test_the_server_ends(self):
        def kill_server(display, window):
            display.process.kill()
            display.process.wait()
        self.end_while_shown(kill_server)

    def test_the_server_closes_the_connection(self):
        def kill_client(display, window):
            subprocess.run(["xdotool", "windowkill", str(window)], env=display.env, check=True,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.end_while_shown(kill_client)


def _setup_reply():
    """A server's answer to a connection: one 640 x 480 screen of depth 24."""
    vendor = b"fake"
    pixmap_format = struct.pack("<BBB5x", 24, 32, 32)
    visual = struct.pack("<IBBHIII4x", 0x21, 4, 8, 256, 0xFF0000, 0x00FF00, 0x0000FF)
    depth = struct.pack("<BxH4x", 24, 1) + visual
    screen = struct.pack("<IIIIIHHHHHHIBBBB", 0x100, 0x20, 0xFFFFFF, 0, 0, 640, 480, 170, 130, 1, 1,
                         0x21, 0, 0, 24, 1) + depth
    body = struct.pack("<IIIIHHBBBBBBBB4x", 1, 0x200000, 0x1FFFFF, 0, len(vendor), 65535, 1, 1, 0, 0,
                       32, 32, 8, 255) + vendor + pixmap_format + screen
    return struct.pack("<BxHHH", 1, 11, 0, len(body) // 4) + body


class SilentServer:
    """A listening socket where an X server would be, that never answers a
    request: over TCP (127.0.0.1, port 6000 + display) or on the local
    socket of a display (Linux's abstract one, which Xlib tries first).
    `answer` is what it does with a connection: None leaves it unread."""

    def __init__(self, tcp, answer=None):
        self.tcp, self.answer = tcp, answer
        self.connections = []

    def __enter__(self):
        for number in range(4100, 4400):
            family = socket.AF_INET if self.tcp else socket.AF_UNIX
            self.socket = socket.socket(family, socket.SOCK_STREAM)
            try:
                self.socket.bind(("127.0.0.1", 6000 + number) if self.tcp
                                 else "\0/tmp/.X11-unix/X%d" % number)
                break
            except OSError:
                self.socket.close()
        else:
            raise RuntimeError("no free display number")
        self.socket.listen(8)
        self.display = ("127.0.0.1:%d" if self.tcp else ":%d") % number
        if self.answer is not None:
            threading.Thread(target=self.serve, daemon=True).start()
        return self

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.connections.append(connection)
            self.answer(connection)

    def __exit__(self, *exc):
        self.socket.close()
        for connection in self.connections:
            connection.close()
        return False


def _answer_setup_then_nothing(connection):
    connection.recv(12)
    connection.sendall(_setup_reply())


class UnansweringDisplay(FaultTest):
    """A display that takes the connection and never answers, or stops after
    its first answer: the run gives up on it, as on a missing display, in
    about 10 seconds rather than hanging."""

    def test_no_answer(self):
        for name, tcp, answer in [
            ("TCP, nothing read", True, None),
            ("local socket, nothing read", False, None),
            ("local socket, the setup answered and then nothing", False, _answer_setup_then_nothing),
            ("local socket closed at once", False, lambda connection: connection.close()),
        ]:
            with self.subTest(name):
                self.write("f.bmp", make_bmp(8, 2))
                with SilentServer(tcp, answer) as server:
                    env = self.windowed_env(dict(os.environ, DISPLAY=server.display))
                    with open(self.path("out"), "wb") as out, open(self.path("err"), "wb") as err:
                        program = self.start(["f.bmp"], env, stdout=out, stderr=err)
                    status = program.wait(timeout=120)
                    # Read before the server goes: Wine's desktop process,
                    # which shares the streams, reports the end of its own
                    # connection then.
                    out, err = self.read("out"), self.read("err")
                self.assertEqual(status, 255, "the run did not end within 2 minutes" if status is None else "")
                self.assertRegex(out, expected(self.target, harness.NAME_LINE.format("f.bmp"),
                                               harness.SIZE_LINE.format(8, 2), COUNTER))
                self.assertEqual(err, self.target.text(harness.NO_WINDOW))


class ClosedStandardStreams(FaultTest):
    """Started without some of its standard descriptors, the program must
    not let the bitmap file or the X connection take their numbers: the
    window shows the image, and closing it ends the run with 0."""

    def test_window_shown_without_standard_descriptors(self):
        self.linux_only("a Windows build's missing standard output fails its writes instead")
        for name, closed in [
            ("standard output", (1,)),
            ("standard input and output", (0, 1)),
            ("all three", (0, 1, 2)),
        ]:
            with self.subTest(name), VirtualDisplay() as display:
                self.write("f.bmp", make_bmp(64, 40))
                with open(self.path("err"), "wb") as err:
                    program = self.start(["f.bmp"], display.env, stderr=err, closed=closed)
                window = xwindow.find_window(display.env, display_test.TITLE_PATTERN, running=program.running)
                self.assertIsNotNone(window, "no window; standard error: %r" % self.read("err"))
                image = harness.expected_pattern_gray(self.target, 64, 40)
                deadline = time.monotonic() + 20
                while True:
                    capture = xwindow.Capture(display.env, window)
                    found = capture.find([[capture.value(g, g, g) for g in row] for row in image])
                    if found is not None or time.monotonic() > deadline:
                        break
                    time.sleep(0.1)
                self.assertEqual((found, capture.width, capture.height), ((0, 0), 64, 40))
                xwindow.request_close(display.name, window)
                self.assertEqual(program.wait(), 0)
                self.assertEqual(self.read("err"), b"")


class FailedWrites(FaultTest):
    """Standard output that cannot take the run's lines fails the run: the
    write error after whatever else standard error has, and status -1."""

    def run_into(self, stdout, args, env):
        with open(self.path("err"), "wb") as err:
            program = self.start(args, env, stdout=stdout, stderr=err)
        return program

    def test_full_device(self):
        for name, data, before in [
            ("not a bitmap", NOT_A_BITMAP, harness.NOT_BITMAP),
            ("full run without a display", make_bmp(8, 2), harness.NO_WINDOW),
        ]:
            with self.subTest(name):
                self.write("f.bmp", data)
                with open("/dev/full", "wb") as full:
                    status = self.run_into(full, ["f.bmp"], without_display()).wait()
                self.assertEqual(status, 255)
                self.assertEqual(self.read("err"), self.target.text(before, harness.WRITE_FAILED))

    def test_full_device_with_the_window_closed(self):
        self.write("f.bmp", make_bmp(64, 40))
        with VirtualDisplay() as display, open("/dev/full", "wb") as full:
            program = self.run_into(full, ["f.bmp"], self.windowed_env(display.env))
            window = xwindow.find_window(display.env, display_test.TITLE_PATTERN, running=program.running)
            self.assertIsNotNone(window, "no window; standard error: %r" % self.read("err"))
            xwindow.request_close(display.name, window)
            self.assertEqual(program.wait(), 255)
        self.assertEqual(self.read("err"), self.target.text(harness.WRITE_FAILED))

    def test_pipe_without_a_reader(self):
        self.write("f.bmp", NOT_A_BITMAP)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            status = self.run_into(writer, ["f.bmp"], without_display()).wait()
        finally:
            os.close(writer)
        if self.target.windows:
            self.assertEqual(status, 255)
            self.assertEqual(self.read("err"), self.target.text(harness.NOT_BITMAP, harness.WRITE_FAILED))
        else:
            # As any Unix tool: the signal ends it, and what standard error
            # still held goes with it.
            self.assertEqual(status, -signal.SIGPIPE)


if __name__ == "__main__":
    harness.main(FaultTest)
