"""Faults of what surrounds a run rather than of its input, for the build named
on the command line: both streams on one file or pipe, a display lost while
the window is up, a display that never answers, standard streams the program
is started without, and output that cannot be written; and one table of
faults run in a pseudo-terminal: displays that go silent, refuse the run or
destroy its window, an outside SIGALRM, no X library, choosers that leave
children behind, a full device, a processor without SSE3. Each must end as a
user can rely on: the lines in the order they were printed, one error line
and status -1 (or the ending signal, or 0 where Windows ends so), within 15
seconds, the terminal as it was and nothing of the run left running."""

import os
import signal
import struct
import subprocess
import threading
import time

import harness
from harness import FAILURE_STATUS, NOT_A_BITMAP, make_bmp, refused, unshown_run, without_display


class StreamOrder(harness.Case):
    """Standard output is written before standard error wherever the two
    meet, as the Windows runtime does with redirected streams."""

    CASES = [
        ("not a bitmap", NOT_A_BITMAP, *refused(harness.NOT_BITMAP, "f.bmp")),
        ("full run without a display", make_bmp(8, 2), *unshown_run("f.bmp", 8, 2)),
    ]

    def test_redirections(self):
        for how in harness.REDIRECTIONS:
            for name, data, *expected in self.CASES:
                with self.subTest(how=how, case=name):
                    if how == "a terminal" and self.target.windows:
                        self.skipTest("Wine's console redraws what a Windows build writes to a terminal")
                    self.write("f.bmp", data)
                    self.assert_redirected_run(how, *expected, env=without_display())


class LostDisplay(harness.Case):
    """The X connection goes while the window is up: one error line after the
    run's lines, status -1, and the terminal as it was."""

    def setUp(self):
        super().setUp()
        self.linux_only("Wine, not the program, holds a Windows build's X connection")

    def end_while_shown(self, cut):
        with harness.VirtualDisplay() as display:
            self.write("f.bmp", make_bmp(64, 40))
            master, slave = self.open_terminal()
            before = harness.terminal_mode(slave)
            program = self.start(self.target.command("f.bmp"), display.env, stdout="log", stderr="log",
                                 terminal=slave)
            window = self.window_of(program)
            # The run polls the terminal for keys once the mode has changed.
            self.assert_key_mode(slave, before, timeout=30)
            cut(display, window)
            self.assertEqual(program.wait(), FAILURE_STATUS)
        self.assert_output(self.read("log"), *harness.run_lines("f.bmp", 64, 40, shown=True), harness.DISPLAY_LOST)
        self.assertEqual(harness.terminal_mode(slave), before)

    def test_the_server_ends(self):
        def kill_server(display, window):
            display.process.kill()
            display.process.wait()
        self.end_while_shown(kill_server)

    def test_the_server_closes_the_connection(self):
        self.end_while_shown(lambda display, window: harness.kill_client(display.env, window))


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
        self.socket, self.display = harness.bind_display_socket(self.tcp)
        self.socket.listen(8)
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


class UnansweringDisplay(harness.Case):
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
                    env = harness.windowed_env(self.enterContext, self.target,
                                               dict(os.environ, DISPLAY=server.display))
                    # Read before the server goes: Wine's desktop process,
                    # which shares the streams, reports the end of its own
                    # connection then.
                    result = self.start(self.target.command("f.bmp"), env).result(timeout=120)
                self.assertIsNotNone(result.returncode, "the run did not end within 2 minutes")
                self.assert_run(result, *unshown_run("f.bmp", 8, 2))


class ClosedStandardStreams(harness.Case):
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
            with self.subTest(name), harness.VirtualDisplay() as display:
                self.write("f.bmp", make_bmp(64, 40))
                program = self.start(self.target.command("f.bmp"), display.env, stdout=subprocess.DEVNULL,
                                     closed=closed)
                window = self.window_of(program)
                self.assert_image_shown(display.env, window, harness.pattern_colours(self.target, 64, 40),
                                        timeout=20)
                harness.request_close(display.env, window)
                self.assertEqual(program.wait(), 0)
                self.assertEqual(self.read("err"), b"")


class FailedWrites(harness.Case):
    """Standard output that cannot take the run's lines fails the run: the
    write error, unless the run has an error line of its own, and status -1."""

    def test_full_device(self):
        for name, data, before in [
            ("not a bitmap", NOT_A_BITMAP, harness.NOT_BITMAP),
            ("full run without a display", make_bmp(8, 2), harness.NO_WINDOW),
        ]:
            with self.subTest(name):
                self.write("f.bmp", data)
                with open("/dev/full", "wb") as full:
                    status = self.start(self.target.command("f.bmp"), without_display(), stdout=full).wait()
                self.assertEqual(status, FAILURE_STATUS)
                self.assertEqual(self.read("err"), self.target.text(before))

    def test_full_device_with_the_window_closed(self):
        self.write("f.bmp", make_bmp(64, 40))
        with harness.VirtualDisplay() as display, open("/dev/full", "wb") as full:
            env = harness.windowed_env(self.enterContext, self.target, display.env)
            program = self.start(self.target.command("f.bmp"), env, stdout=full)
            window = self.window_of(program)
            harness.request_close(display.env, window)
            self.assertEqual(program.wait(), FAILURE_STATUS)
        self.assertEqual(self.read("err"), self.target.text(harness.WRITE_FAILED))

    def test_pipe_without_a_reader(self):
        self.write("f.bmp", NOT_A_BITMAP)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            status = self.start(self.target.command("f.bmp"), without_display(), stdout=writer).wait()
        finally:
            os.close(writer)
        if self.target.windows:
            self.assertEqual(status, FAILURE_STATUS)
            self.assertEqual(self.read("err"), self.target.text(harness.NOT_BITMAP))
        else:
            # As any Unix tool: the signal ends it, and what standard error
            # still held goes with it.
            self.assertEqual(status, -signal.SIGPIPE)


def _linux_chooser(case, stand_in):
    """Makes the shell script stand_in the zenity of a run on a display of
    its own, the only program on its PATH; gives the run's environment."""
    display = case.enterContext(harness.VirtualDisplay())
    folder = case.temp_dir()
    harness.install_stand_in(folder, "zenity", *stand_in, interpreter="/bin/sh")
    return dict(display.env, PATH=folder)


def _chooser_exits_leaving_a_child(case, master, slave):
    """The chooser answers and exits, but a child of it holds its output
    open: the answer counts from the exit, and the child goes with it."""
    case.linux_only("the Linux stand-in for the dialog")
    exited = case.path("exited")
    env = _linux_chooser(case, ["echo %s/f.bmp" % case.dir, "/bin/sleep 300 &", "/bin/touch " + exited])
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(case.target.command(), env, terminal=slave)
    harness.wait_until(lambda: os.path.exists(exited), "the chooser's exit")
    window = harness.find_window(env, harness.TITLE_PATTERN, timeout=2, running=program.running)
    case.assertIsNotNone(window, "no window within 2 s of the chooser's exit; the run wrote %r" % (program.written(),))
    os.write(master, b"\n")
    case.assertEqual(program.wait(), 0)
    case.assert_output(program.read("out"), *harness.run_lines("f.bmp", 8, 2, shown=True))
    case.assertEqual(program.read("err"), b"")
    return program, None


def _signal_during_a_slow_chooser(case, master, slave):
    """SIGTERM while a chooser started through a script is still open: the
    run ends by the signal, and every process of the chooser with it."""
    case.linux_only("the Linux stand-in for the dialog")
    started = case.path("started")
    # Its children ignore SIGHUP, as a daemon would, so that the end of the
    # terminal's session does not end them on the run's behalf.
    env = _linux_chooser(case, ["trap '' HUP", "/bin/sleep 300 &", "/bin/sleep 300 &", "/bin/touch " + started,
                                "wait"])
    program = case.start(case.target.command(), env, terminal=slave)
    harness.wait_until(lambda: os.path.exists(started), "the chooser")
    program.process.send_signal(signal.SIGTERM)
    case.assertEqual(program.wait(), -signal.SIGTERM)
    case.assertEqual(program.output(), (b"", b""))
    return program, None


def _full_device_and_a_refused_file(case, master, slave):
    """Standard output on a full device and a file refused after its name
    line: the loader's line alone says what went wrong."""
    case.write("f.bmp", make_bmp(8, 2, bits=24))
    with open("/dev/full", "wb") as full:
        program = case.start(case.target.command("f.bmp"), without_display(), stdout=full, terminal=slave)
        case.assertEqual(program.wait(), FAILURE_STATUS)
    case.assertEqual(program.read("err"), case.target.text(harness.NOT_32_BIT))
    return program, None


def _processor_without_sse3(case, master, slave):
    """On an emulated processor without SSE3 the run prints the processor
    line and nothing else; with SSE3 it runs as anywhere."""
    case.linux_only("qemu's user mode runs Linux programs")
    if harness.has_sanitizers(case.target.program):
        case.skipTest("qemu's user mode cannot reserve AddressSanitizer's shadow memory")
    case.assertIsNotNone(harness.QEMU, "qemu-x86_64 is missing; scripts/setup installs it")
    case.write("f.bmp", make_bmp(8, 2))
    command = case.target.command("f.bmp")
    program = case.start(harness.emulated(command, "qemu64,-pni"), without_display(), terminal=slave)
    case.assertEqual((program.wait(), *program.output()),
                     (FAILURE_STATUS, b"", case.target.text(harness.PROCESSOR_UNSUPPORTED)))
    with_sse3 = case.start(harness.emulated(command, "qemu64"), without_display(), terminal=slave)
    case.assert_run(with_sse3.result(), *unshown_run("f.bmp", 8, 2))
    return program, None


def _silent_proxy(case, silent_at=()):
    """A proxy in front of a display of the case's own; gives both."""
    display = case.enterContext(harness.VirtualDisplay())
    return display, case.enterContext(harness.SilentProxy(display.env, silent_at))


def _silent_while_the_window_is_made(case, master, slave):
    """The display passes the connection's setup and the open on, and stops
    answering at the window's first request."""
    case.linux_only("Wine, not the program, holds a Windows build's X connection")
    _, proxy = _silent_proxy(case, {harness.INTERN_ATOM})
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(case.target.command("f.bmp"), proxy.env, terminal=slave)
    harness.wait_until(proxy.silent.is_set, "the window's first request", timeout=10)
    return program, unshown_run("f.bmp", 8, 2)


def _silent_once_the_window_is_up(case, master, slave):
    """The display stops answering while the window is up; a console key
    ends the loop, and the closing of the display at exit is not answered."""
    case.linux_only("Wine, not the program, holds a Windows build's X connection")
    display, proxy = _silent_proxy(case)
    case.write("f.bmp", make_bmp(8, 2))
    before = harness.terminal_mode(slave)
    program = case.start(case.target.command("f.bmp"), proxy.env, terminal=slave)
    # Looked for on the display itself: the proxy is to be silent.
    case.assertIsNotNone(harness.find_window(display.env, harness.TITLE_PATTERN, running=program.running))
    case.assert_key_mode(slave, before)
    proxy.go_silent()
    os.write(master, b"\n")
    return program, (harness.run_lines("f.bmp", 8, 2, shown=True), harness.DISPLAY_LOST, FAILURE_STATUS)


def _silent_display_at_a_high_descriptor(case, master, slave):
    """A display that takes the connection and never answers, reached with
    1,100 descriptors already open, so that the connection's number is above
    1,024."""
    case.linux_only("Wine, not the program, holds a Windows build's X connection")
    server = case.enterContext(SilentServer(tcp=False, answer=lambda connection: None))
    case.write("f.bmp", make_bmp(8, 2))
    command = harness.with_open_descriptors(case.target.command("f.bmp"), 1100)
    program = case.start(command, dict(os.environ, DISPLAY=server.display), terminal=slave)
    harness.wait_until(lambda: server.connections, "the connection", timeout=10)
    case.assertGreater(max(harness.open_sockets(program.process.pid)), 1100)
    return program, unshown_run("f.bmp", 8, 2)


def _window_destroyed_by_another_client(case, master, slave):
    """Another client destroys the window, as xdotool windowclose does: the
    window procedure gets WM_DESTROY, and the run ends as by a close."""
    # Wine keeps the Windows window when its X window is destroyed, and the
    # run goes on; on Windows no other process can destroy it.
    case.linux_only("Wine does not pass the destruction of its X window on to the program")
    display = case.enterContext(harness.VirtualDisplay())
    case.write("f.bmp", make_bmp(8, 2))
    before = harness.terminal_mode(slave)
    program = case.start(case.target.command("f.bmp"), display.env, terminal=slave)
    window = case.window_of(program)
    case.assert_key_mode(slave, before)
    harness.destroy_window(display.env, window)
    return program, harness.shown_run("f.bmp", 8, 2)


def _display_requiring_a_cookie(case, master, slave):
    """The server lets in only clients with its cookie, and the run brings
    none: it refuses the connection and gives its reason."""
    display = case.enterContext(harness.VirtualDisplay(cookie=True))
    env = dict(display.env, XAUTHORITY=case.write("no-cookies", b""))
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(case.target.command("f.bmp"), harness.windowed_env(case.enterContext, case.target, env),
                         terminal=slave)
    return program, unshown_run("f.bmp", 8, 2)


def _refuse_with(reason):
    """A server's answer to a connection it refuses, with its reason."""
    def answer(connection):
        connection.recv(12)
        padded = reason + bytes(-len(reason) % 4)
        connection.sendall(struct.pack("<BBHHH", 0, len(reason), 11, 0, len(padded) // 4) + padded)
    return answer


def _display_with_all_its_clients(case, master, slave):
    """The server has as many clients as it takes, and refuses one more."""
    server = case.enterContext(SilentServer(tcp=False, answer=_refuse_with(b"Maximum number of clients reached")))
    case.write("f.bmp", make_bmp(8, 2))
    env = harness.windowed_env(case.enterContext, case.target, dict(os.environ, DISPLAY=server.display))
    program = case.start(case.target.command("f.bmp"), env, terminal=slave)
    return program, unshown_run("f.bmp", 8, 2)


def _outside_alarm_while_the_display_is_opened(case, master, slave):
    """A SIGALRM that someone else sends while the display is opened ends the
    process by that signal, as in every other phase; what the streams still
    held goes with it."""
    case.linux_only("a signal of the Linux build")
    server = case.enterContext(SilentServer(tcp=False, answer=lambda connection: None))
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(case.target.command("f.bmp"), dict(os.environ, DISPLAY=server.display), terminal=slave)
    harness.wait_until(lambda: server.connections, "the connection", timeout=10)
    program.process.send_signal(signal.SIGALRM)
    return program, (None, "", -signal.SIGALRM)


def _hidden_x11_library(case):
    """What runs a command without libX11."""
    case.linux_only("the Linux build's X library")
    prefix = harness.hiding_prefix()
    if prefix is None:
        case.skipTest("no mount namespace of its own to hide libX11 in, as root or in a user namespace")
    return lambda command: harness.hidden_library(prefix, command, harness.x11_library())


def _without_the_x11_library(case, master, slave):
    """On a system without libX11, a display at hand: the run measures and
    prints its lines, and cannot make its window."""
    hidden = _hidden_x11_library(case)
    display = case.enterContext(harness.VirtualDisplay())
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(hidden(case.target.command("f.bmp")), display.env, terminal=slave)
    return program, unshown_run("f.bmp", 8, 2)


def _terminal_prompt_without_the_x11_library(case, master, slave):
    """Without libX11 and without a display, the terminal asks for the file,
    and the run goes on as above."""
    hidden = _hidden_x11_library(case)
    case.write("f.bmp", make_bmp(8, 2))
    screen = case.screen_of(master).data
    program = case.start(hidden(case.target.command()), without_display(), stdin=slave,
                         terminal=slave)
    prompt = case.target.text(harness.TERMINAL_PROMPT)
    harness.wait_until(lambda: bytes(screen).endswith(prompt) or not program.running(), "the prompt", timeout=10)
    case.assertEqual(bytes(screen), prompt)
    os.write(master, b"f.bmp\n")
    return program, unshown_run("f.bmp", 8, 2)


# Each case starts its run, with the pseudo-terminal as its controlling
# terminal, and gives it with what it must end with: standard output (None:
# not looked at), standard error and status; or with None, when the case has
# checked that itself once the run ended.
FAULT_CASES = [
    ("a chooser that exits leaving a child on its output", _chooser_exits_leaving_a_child),
    ("SIGTERM during a slow chooser started through a script", _signal_during_a_slow_chooser),
    ("a full device and a refused file", _full_device_and_a_refused_file),
    ("a processor without SSE3", _processor_without_sse3),
    ("a display silent while the window is made", _silent_while_the_window_is_made),
    ("a display silent once the window is up, and a console key", _silent_once_the_window_is_up),
    ("a silent display at a descriptor above 1,024", _silent_display_at_a_high_descriptor),
    ("the window destroyed by another client", _window_destroyed_by_another_client),
    ("a display that requires a cookie", _display_requiring_a_cookie),
    ("a display with all its clients", _display_with_all_its_clients),
    ("an outside SIGALRM while the display is opened", _outside_alarm_while_the_display_is_opened),
    ("no libX11", _without_the_x11_library),
    ("no libX11, and the terminal asks", _terminal_prompt_without_the_x11_library),
]


class EndsInOneLine(harness.Case):
    """A display that stops answering, destroys the window or refuses the
    run, an outside SIGALRM, no X library, a chooser that leaves children, a
    full device and a processor without SSE3: each run ends within 15
    seconds with one line and -1, or as the Windows build ends, or by its
    signal, leaving the terminal's mode as it was and no process running."""

    def test_each_fault_ends_in_one_line_and_leaves_nothing(self):
        for name, run in FAULT_CASES:
            with self.subTest(name):
                master, slave = self.open_terminal()
                before = harness.terminal_mode(slave)
                started = time.monotonic()
                program, expected = run(self, master, slave)
                ended = program.wait(timeout=max(0, started + 15 - time.monotonic()))
                self.assertIsNotNone(ended, "still running after 15 s; the run wrote %r" % (program.written(),))
                if expected is not None:
                    stdout, stderr, status = expected
                    out, err = program.output()
                    self.assertEqual((ended, err), (status, self.target.text(stderr)), "standard output %r" % out)
                    if stdout is not None:
                        self.assert_output(out, *stdout)
                self.assertEqual(harness.session_processes(program.process.pid), [], "processes left running")
                self.assertEqual(harness.terminal_mode(slave), before)

if __name__ == "__main__":
    harness.main()
