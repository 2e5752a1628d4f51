"""Faults of what surrounds a run rather than of its input, for the build named
on the command line: both streams on one file or pipe and output that cannot
be written; and one table
of faults run in a pseudo-terminal: every fault of the display (none
listening, one that never answers, refuses the run, sends a short, invalid
or garbled setup, goes silent, sends garbage, answers late, claims limits
or pixel formats a window cannot be made or painted within, lists no
TrueColor visual, sends events the run does not know or a keyboard mapping
longer than most, floods the run with events while it waits for a reply,
moves F4 to another key, takes a paint slowly or not at all, ends or
drops the connection while the window is up, or destroys the window), one
reached over ::1, authority files that are no such file, one thread and
one socket through a slow connect, an outside SIGALRM, no X server reachable,
choosers that leave children behind, a full device, a processor without
SSE3. Each must end as a user can rely on: the lines in the order they were
printed, one error line and status -1 (or the ending signal, or 0 where
Windows ends so), within 15 seconds of the fault (of the run's start, for
a fault there before it; 5 for a key while a slow display takes a paint),
the terminal as it was and nothing of the run
left running. What comes before the fault (a display, a window) is waited
for as long as a loaded machine needs."""

import os
import signal
import subprocess
import random
import struct
import threading
import time

import harness
from harness import FAILURE_STATUS, NOT_A_BITMAP, make_bmp, refused, unshown_run, without_display

# Seconds from a fault to the run's end (or to what the run must do next).
REACTION = 15
# Seconds from a key to the run's end while a slow display takes a paint.
KEY_DURING_A_PAINT = 5
# The most resident memory a run of the sample may have under a flood of
# events, and the address space it must not run out of.
FLOOD_MEMORY = 128 << 20
FLOOD_ADDRESS_SPACE = 1 << 30
SAMPLE = os.path.join(harness.REPO, "samples", "pattern.bmp")


def shard():
    """This run's part of the suite, K and N of --shard K/N (1/1 unless
    given): every Nth row of the fault table from the Kth, whose runs wait
    out most of their bounds, so that N runs beside each other share them."""
    part, parts = (int(n) for n in (harness.Case.options.shard or "1/1").split("/"))
    return part, parts


class FirstShardOnly(harness.Case):
    """The tests besides the fault table, in the first part alone."""

    def setUp(self):
        if shard()[0] != 1:
            self.skipTest("run in the first part of the suite")
        super().setUp()


class StreamOrder(FirstShardOnly):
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


class FailedWrites(FirstShardOnly):
    """Standard output that cannot take the run's lines fails the run: the
    write error, unless the run has an error line of its own, and status -1."""

    def test_full_device(self):
        # The options' lines too: the file is not read for them.
        for name, arguments, data, before in [
            ("not a bitmap", ["f.bmp"], NOT_A_BITMAP, harness.NOT_BITMAP),
            ("full run without a display", ["f.bmp"], make_bmp(8, 2), harness.NO_WINDOW),
            ("--help", ["--help"], NOT_A_BITMAP, harness.WRITE_FAILED),
            ("--version", ["--version"], NOT_A_BITMAP, harness.WRITE_FAILED),
        ]:
            with self.subTest(name):
                self.write("f.bmp", data)
                with open("/dev/full", "wb") as full:
                    status = self.start(self.target.command(*arguments), without_display(), stdout=full).wait()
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
    case.fault_in()
    window = harness.find_window(env, harness.TITLE_PATTERN, timeout=REACTION, running=program.running)
    case.assertIsNotNone(window, "no window within %d s of the chooser's exit; the run wrote %r" % (
        REACTION, program.written()))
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
    case.fault_in()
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


def _silent_proxy(case, silent_at=(), **options):
    """A proxy in front of a display of the case's own; gives both."""
    display = case.enterContext(harness.VirtualDisplay())
    return display, case.enterContext(harness.SilentProxy(display.env, silent_at, **options))


def _display_answering(answer, tcp=False, stderr=None):
    """A run on a fake server that answers its connection with answer (see
    FakeServer): the display gives no window. stderr is where the run's
    standard error goes, a file ("err") or the terminal, for the Linux build
    alone (Wine's own X library reports a bad setup itself, and Wine's
    console rewrites what it shows)."""
    def run(case, master, slave):
        if stderr is not None:
            case.linux_only("Wine, not the program, holds a Windows build's X connection")
        server = case.enterContext(harness.FakeServer(tcp, answer))
        env = harness.windowed_env(case.enterContext, case.target, dict(os.environ, DISPLAY=server.display))
        case.write("f.bmp", make_bmp(8, 2))
        program = case.start(case.target.command("f.bmp"), env, terminal=slave,
                             stderr=slave if stderr == "terminal" else "err")
        return program, unshown_run("f.bmp", 8, 2)
    return run


def _no_display_listening(case, master, slave):
    """DISPLAY names a display that no server listens on: its socket bound
    but not listening, so that no other test's server takes the number."""
    unused, display = harness.bind_display_socket()
    case.addCleanup(unused.close)
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(case.target.command("f.bmp"), dict(os.environ, DISPLAY=display), terminal=slave)
    return program, unshown_run("f.bmp", 8, 2)


def _silent_while_the_window_is_made(case, master, slave):
    """The display passes the connection's setup on and stops answering at
    the first request after it, the window's atoms."""
    case.linux_only("Wine, not the program, holds a Windows build's X connection")
    _, proxy = _silent_proxy(case, {harness.INTERN_ATOM})
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(case.target.command("f.bmp"), proxy.env, terminal=slave)
    harness.wait_until(proxy.silent.is_set, "the window's first request")
    case.fault_in()
    return program, unshown_run("f.bmp", 8, 2)


def _window_up(case, slave, display_env, env, size=(8, 2), command=None, bmp=None, **options):
    """The run on f.bmp, a pattern of that size (or the file bmp), started
    with env (by command, the program's on f.bmp unless given), its window
    up on the display of display_env, looked for there (the run's own may
    be a proxy made silent, or name an authority file that no X tool
    reads), the terminal taken for keys; gives the run and the window."""
    case.write("f.bmp", bmp or make_bmp(*size))
    before = harness.terminal_mode(slave)
    program = case.start(command or case.target.command("f.bmp"), env, terminal=slave, **options)
    window = harness.find_window(display_env, harness.TITLE_PATTERN, harness.WAIT, running=program.running)
    case.assertIsNotNone(window, "no window; the run's status %r, and it wrote %r" % (
        program.process.poll(), program.written()))
    case.assert_key_mode(slave, before)
    return program, window


def _shown_through_a_proxy(case, slave, size=(8, 2), display=lambda name: name, proxy_options=None, **options):
    """A run whose window is up on a display behind a proxy (of these
    SilentProxy options), the run's DISPLAY made by `display` from the
    proxy's; gives the proxy, the run and the window."""
    case.linux_only("Wine, not the program, holds a Windows build's X connection")
    real, proxy = _silent_proxy(case, **(proxy_options or {}))
    program, window = _window_up(case, slave, real.env, dict(proxy.env, DISPLAY=display(proxy.name)), size, **options)
    return proxy, program, window


def _trickling_display(case, master, slave):
    """A display whose answers come a few bytes at a time, so that its
    replies reach the run in many pieces: the window shows all the same, and
    a console key ends the run as usual."""
    proxy, program, window = _shown_through_a_proxy(case, slave, proxy_options=dict(trickle=True))
    case.fault_in()
    os.write(master, b"\n")
    return program, harness.shown_run("f.bmp", 8, 2)


def _cut_during_a_paint(close):
    """The display closes the connection at the first band of a paint of
    several, so that the next bands are written to a closed socket (a lost
    display, not the end of the run by SIGPIPE); or, not closing it, takes
    nothing more, so that the bands wait for a display that never reads
    them."""
    def run(case, master, slave):
        case.linux_only("Wine, not the program, holds a Windows build's X connection")
        _, proxy = _silent_proxy(case, {harness.PUT_IMAGE}, close=close)
        case.write("f.bmp", make_bmp(1000, 200))
        program = case.start(case.target.command("f.bmp"), proxy.env, terminal=slave)
        harness.wait_until(proxy.silent.is_set, "the paint")
        case.fault_in()
        return program, (harness.run_lines("f.bmp", 1000, 200, shown=True), harness.DISPLAY_LOST, FAILURE_STATUS)
    return run


def _key_during_a_slow_paint(case, master, slave):
    """The display reads what the run has queued every 2 s once the paint
    has begun, so that a 4000 x 3000 picture would take it minutes: a
    console key 1 s into the paint ends the run as usual within 5 s."""
    proxy, program, window = _shown_through_a_proxy(case, slave, size=(4000, 3000),
                                                    proxy_options=dict(slow_paint=(2, None)))
    harness.wait_until(lambda: proxy.seen[harness.PUT_IMAGE], "the paint")
    time.sleep(1)
    case.fault_in(within=KEY_DURING_A_PAINT)
    os.write(master, b"\n")
    return program, harness.shown_run("f.bmp", 4000, 3000)


def _flooded_while_waiting(at, window_up=False):
    """The display floods the run with events (event_flood) from its first
    request of opcode `at` on, whose reply never comes: a wait of the
    window's making, or with window_up the round trip at the end of a run
    whose window is up, after a console key. The wait ends as an
    unanswered one does; the run of the sample holds less than 128 MiB all
    through and, in 1 GiB of address space (but under AddressSanitizer,
    which reserves more), does not abort."""
    def run(case, master, slave):
        case.linux_only("Wine, not the program, holds a Windows build's X connection")
        display, proxy = _silent_proxy(case, () if window_up else {at}, flood=harness.event_flood)
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        command = case.target.command("f.bmp")
        if not harness.has_sanitizers(case.target.program):
            command = harness.with_memory_limit(command, FLOOD_ADDRESS_SPACE)
        if window_up:
            program, _ = _window_up(case, slave, display.env, proxy.env, command=command, bmp=sample)
            proxy.silent_at.add(at)
            os.write(master, b"\n")
            expected = (harness.run_lines("f.bmp", 320, 240, shown=True), harness.DISPLAY_LOST, FAILURE_STATUS)
        else:
            case.write("f.bmp", sample)
            program = case.start(command, proxy.env, terminal=slave)
            expected = unshown_run("f.bmp", 320, 240)
        with harness.PeakMemory(program.process.pid, FLOOD_ADDRESS_SPACE) as memory:
            harness.wait_until(lambda: proxy.flooding.is_set() or not program.running(), "the flood")
            case.fault_in()
            program.wait(timeout=REACTION)
        case.assertLess(memory.most, FLOOD_MEMORY, "the most resident memory under the flood, in bytes; the run "
                        "ended with %r and wrote %r" % (program.process.poll(), program.written()))
        return program, expected
    return run


def _keys_mapped_anew(case, master, slave):
    """Once the window is up the server says the keys' symbols have
    changed (MappingNotify), and the keyboard mapping it gives from then on
    has F4 on the key that was F5's: Alt on that key closes the window."""
    mapped_anew = threading.Event()

    def remapped(reply, order):
        mapped_anew.set()
        return harness.swapped_keysyms(harness.F4, harness.F5)(reply, order)
    proxy, program, window = _shown_through_a_proxy(case, slave)
    proxy.replies[harness.GET_KEYBOARD_MAPPING] = remapped
    case.fault_in()
    proxy.inject(lambda sequence: harness.mapping_notify(sequence, 8, 248))
    harness.wait_until(mapped_anew.is_set, "the keyboard mapping asked again", timeout=REACTION)
    # The real server still has F5 there, which is the key xdotool presses.
    harness.type_keys(proxy.base_env, window, "alt+F5")
    return program, harness.shown_run("f.bmp", 8, 2)


def _silent_once_the_window_is_up(case, master, slave):
    """The display stops answering while the window is up; a console key
    ends the loop, and the round trip before the run ends is not answered."""
    proxy, program, window = _shown_through_a_proxy(case, slave)
    case.fault_in()
    proxy.go_silent()
    os.write(master, b"\n")
    return program, (harness.run_lines("f.bmp", 8, 2, shown=True), harness.DISPLAY_LOST, FAILURE_STATUS)


def _shown_through(end_by_alt_f4=False, size=(8, 2), display=lambda name: name, shown_within=10, **proxy_options):
    """A run on a display behind a proxy of these options (see SilentProxy),
    reached by the DISPLAY that `display` makes of the proxy's: the window
    shows the gray image within shown_within seconds, and a console key (or
    Alt+F4 in the window) ends the run as usual."""
    def run(case, master, slave):
        if proxy_options.get("ipv6") and not harness.has_ipv6_loopback():
            case.skipTest("this machine has no ::1 to listen on")
        proxy, program, window = _shown_through_a_proxy(case, slave, size, display, proxy_options)
        case.assert_image_shown(proxy.base_env, window, harness.pattern_colours(case.target, *size),
                                timeout=shown_within)
        case.fault_in()
        if end_by_alt_f4:
            harness.type_keys(proxy.base_env, window, "alt+F4")
        else:
            os.write(master, b"\n")
        return program, harness.shown_run("f.bmp", *size)
    return run


def _unshown_through(within=None, **proxy_options):
    """A run on a display behind a proxy of these options: it measures and
    prints its lines, and gives the no-window line, within `within` seconds
    of its start when given."""
    def run(case, master, slave):
        case.linux_only("Wine, not the program, holds a Windows build's X connection")
        _, proxy = _silent_proxy(case, **proxy_options)
        case.write("f.bmp", make_bmp(8, 2))
        program = case.start(case.target.command("f.bmp"), proxy.env, terminal=slave)
        if within is not None:
            ended = program.wait(timeout=max(0, program.started + within - time.monotonic()))
            case.assertIsNotNone(ended, "still running %g s after its start; the run wrote %r" % (
                within, program.written()))
        return program, unshown_run("f.bmp", 8, 2)
    return run


def _one_thread_and_one_socket(case, master, slave):
    """A display slow to answer the connection's setup: the run is one
    thread all through, while it waits for that answer, while its window is
    up and as it ends, and has one socket, its display's, and no X library
    mapped while the window is up; nor does the program need one."""
    case.linux_only("Wine, not the program, holds a Windows build's X connection")
    real, proxy = _silent_proxy(case, slow_setup=1)
    case.write("f.bmp", make_bmp(8, 2))
    before = harness.terminal_mode(slave)
    program = case.start(case.target.command("f.bmp"), proxy.env, terminal=slave)
    with harness.ThreadCount(program.process.pid) as threads:
        window = harness.find_window(real.env, harness.TITLE_PATTERN, harness.WAIT, running=program.running)
        case.assertIsNotNone(window, "no window; the run wrote %r" % (program.written(),))
        sockets = harness.open_sockets(program.process.pid)
        mapped = harness.mapped_files(program.process.pid)
        case.assert_key_mode(slave, before)
        case.fault_in()
        os.write(master, b"\n")
        program.wait(timeout=10)
    case.assertEqual((threads.most, len(sockets)), (1, 1), "the most threads at once, and the sockets %r" % sockets)
    needed = subprocess.run(["ldd", case.target.program], capture_output=True, text=True, check=True).stdout
    case.assertEqual([line for line in mapped + needed.splitlines() if harness.X_LIBRARY.search(line)], [])
    return program, harness.shown_run("f.bmp", 8, 2)


def _sent_event(code):
    """An event of that code as another client's SendEvent gives it, naming
    the window: one of an extension (64 and up) the run never asked for."""
    return lambda sequence, window: struct.pack("<BxHI24x", code | 0x80, sequence, window)


def _generic_event(sequence, window):
    """An extension's event of the GenericEvent kind, 8 bytes longer than a
    core event by its length."""
    return struct.pack("<BBHIH22x", harness.GENERIC_EVENT, 131, sequence, 2, 1) + struct.pack("<II", window, 0)


def _unknown_event_once_the_window_is_up(packet):
    """Once the window is up it gets an event that packet(sequence, window)
    gives, of a kind the run does not know: the run goes on, and a console
    key ends it as usual."""
    def run(case, master, slave):
        proxy, program, window = _shown_through_a_proxy(case, slave)
        case.fault_in()
        proxy.inject(lambda sequence: packet(sequence, window))
        os.write(master, b"\n")
        return program, harness.shown_run("f.bmp", 8, 2)
    return run


# Packets no server may send the run, made from the sequence number of the
# last request the server has had.
def _random_bytes(sequence):
    return random.Random(2).randbytes(96)


def _an_error(sequence):
    """BadWindow, for a window the run never had, in answer to its last
    request."""
    return struct.pack("<BBHIHB21x", 0, 3, sequence, 0x7654321, 0, 10)


def _an_unsent_sequence_number(sequence):
    """An Expose event in answer to a request the run has not sent."""
    return struct.pack("<BxHIHHHHH14x", 12, (sequence + 1000) & 0xFFFF, 0x200001, 0, 0, 8, 2, 0)


def _a_reply_to_nothing(sequence):
    """A reply to the last request, which asked for none."""
    return struct.pack("<BxHI24x", 1, sequence, 0)


def _garbage_once_the_window_is_up(packet, stderr):
    """Once the window is up the display slips in what packet gives."""
    def run(case, master, slave):
        proxy, program, window = _shown_through_a_proxy(case, slave, stderr=slave if stderr == "terminal" else stderr)
        case.fault_in()
        proxy.inject(packet)
        return program, (harness.run_lines("f.bmp", 8, 2, shown=True), harness.DISPLAY_LOST, FAILURE_STATUS)
    return run


def _shown_on_a_private_display(case, slave, cookie=False):
    """The run on an 8 x 2 f.bmp with its window up on a display of its own
    (one that lets in only the clients with its cookie, with cookie),
    polling the terminal for keys: the display, the run and its window."""
    display = case.enterContext(harness.VirtualDisplay(cookie=cookie))
    program, window = _window_up(case, slave, display.env, display.env)
    return display, program, window


def _lost_once_the_window_is_up(cut):
    """The X connection goes while the window is up."""
    def run(case, master, slave):
        case.linux_only("Wine, not the program, holds a Windows build's X connection")
        display, program, window = _shown_on_a_private_display(case, slave)
        case.fault_in()
        cut(display, window)
        return program, (harness.run_lines("f.bmp", 8, 2, shown=True), harness.DISPLAY_LOST, FAILURE_STATUS)
    return run


def _kill_server(display, window):
    display.process.kill()
    display.process.wait()


def _silent_display_at_a_high_descriptor(case, master, slave):
    """A display that takes the connection and never answers, reached with
    1,100 descriptors already open, so that the connection's number is above
    1,024."""
    case.linux_only("Wine, not the program, holds a Windows build's X connection")
    server = case.enterContext(harness.FakeServer())
    case.write("f.bmp", make_bmp(8, 2))
    command = harness.with_open_descriptors(case.target.command("f.bmp"), 1100)
    program = case.start(command, dict(os.environ, DISPLAY=server.display), terminal=slave)
    harness.wait_until(lambda: server.connections, "the connection")
    case.fault_in()
    case.assertGreater(max(harness.open_sockets(program.process.pid)), 1100)
    return program, unshown_run("f.bmp", 8, 2)


def _destroyed_while_a_request_names_it(case, master, slave):
    """Another client destroys the window while a request of the run still
    names it: the server's DestroyNotify comes first, then its BadDrawable
    for that request (a paint). That error is the destroyed window's, not a
    fault of the display: the run ends as by a close."""
    proxy, program, window = _shown_through_a_proxy(case, slave)
    case.fault_in()
    proxy.inject(lambda sequence: struct.pack("<BxHII20x", 17, sequence, window, window) +
                 struct.pack("<BBHIHB21x", 0, 9, sequence, window, 0, 72))
    return program, harness.shown_run("f.bmp", 8, 2)


def _window_destroyed_by_another_client(case, master, slave):
    """Another client destroys the window, as xdotool windowclose does: the
    window procedure gets WM_DESTROY, and the run ends as by a close."""
    # Wine keeps the Windows window when its X window is destroyed, and the
    # run goes on; on Windows no other process can destroy it.
    case.linux_only("Wine does not pass the destruction of its X window on to the program")
    display, program, window = _shown_on_a_private_display(case, slave)
    case.fault_in()
    harness.destroy_window(display.env, window)
    return program, harness.shown_run("f.bmp", 8, 2)


def _authority_file(make, limited=False):
    """A run whose authority file (XAUTHORITY) is what make(case) gives,
    with 256 MiB of address space when limited, on a display that lets every
    local client in: the file holds no cookie the run can use, the display
    decides, and the window shows; a console key ends the run."""
    def run(case, master, slave):
        case.linux_only("Wine, not the program, holds a Windows build's X connection")
        if limited and harness.has_sanitizers(case.target.program):
            case.skipTest("AddressSanitizer reserves more address space than the limit")
        display = case.enterContext(harness.VirtualDisplay())
        command = case.target.command("f.bmp")
        if limited:
            command = harness.with_memory_limit(command, 256 << 20)
        program, _ = _window_up(case, slave, display.env, dict(display.env, XAUTHORITY=make(case)), command=command)
        case.fault_in()
        os.write(master, b"\n")
        return program, harness.shown_run("f.bmp", 8, 2)
    return run


def _fifo(case):
    path = case.path("fifo")
    os.mkfifo(path)
    return path


def _sparse_file(case):
    path = case.path("huge")
    with open(path, "wb") as f:
        f.truncate(500 << 20)
    return path


def _display_requiring_a_cookie(case, master, slave):
    """The server lets in only clients with its cookie, and the run brings
    none: it refuses the connection and gives its reason, which the program
    does not pass on. Under Wine, Wine's own X library (in the run's process
    or in the desktop process it starts) may print the reason on the run's
    standard error before the program's line: that is the test host's, not
    the program's, and it is the only thing taken out."""
    display = case.enterContext(harness.VirtualDisplay(cookie=True))
    env = dict(display.env, XAUTHORITY=case.write("no-cookies", b""))
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(case.target.command("f.bmp"), harness.windowed_env(case.enterContext, case.target, env),
                         terminal=slave)
    if not case.target.windows:
        return program, unshown_run("f.bmp", 8, 2)
    ended = program.wait(timeout=REACTION)
    out, err = program.output()
    err = err.replace(b"Authorization required, but no authorization protocol specified\n", b"")
    case.assertEqual((ended, err), (FAILURE_STATUS, case.target.text(harness.NO_WINDOW)))
    case.assert_output(out, *harness.run_lines("f.bmp", 8, 2))
    return program, None


def _display_with_its_cookie(case, master, slave):
    """The server lets in only clients with its cookie, which the run's
    authority file holds (as xauth wrote it): the window shows."""
    case.linux_only("Wine, not the program, holds a Windows build's X connection")
    _, program, _ = _shown_on_a_private_display(case, slave, cookie=True)
    case.fault_in()
    os.write(master, b"\n")
    return program, harness.shown_run("f.bmp", 8, 2)


def _outside_alarm_while_the_display_is_opened(case, master, slave):
    """A SIGALRM that someone else sends while the display is opened ends the
    process by that signal, as in every other phase; what the streams still
    held goes with it."""
    case.linux_only("a signal of the Linux build")
    server = case.enterContext(harness.FakeServer())
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(case.target.command("f.bmp"), dict(os.environ, DISPLAY=server.display), terminal=slave)
    harness.wait_until(lambda: server.connections, "the connection")
    case.fault_in()
    program.process.send_signal(signal.SIGALRM)
    return program, (None, "", -signal.SIGALRM)


def _without_display_sockets(case):
    """What runs a command where no X server is reachable."""
    case.linux_only("the Linux build's X connection")
    prefix = harness.private_prefix()
    if prefix is None:
        case.skipTest("no network and mount namespaces of its own, as root or in a user namespace")
    return lambda command: harness.without_display_sockets(prefix, command)


def _no_x_server_reachable(case, master, slave):
    """DISPLAY names a display that runs, but in a container without its
    socket: the run measures and prints its lines, and cannot make its
    window."""
    unreachable = _without_display_sockets(case)
    display = case.enterContext(harness.VirtualDisplay())
    case.write("f.bmp", make_bmp(8, 2))
    program = case.start(unreachable(case.target.command("f.bmp")), display.env, terminal=slave)
    return program, unshown_run("f.bmp", 8, 2)


def _terminal_prompt_without_an_x_server(case, master, slave):
    """Where no X server is reachable and no display is named, the terminal
    asks for the file, and the run goes on as above."""
    unreachable = _without_display_sockets(case)
    case.write("f.bmp", make_bmp(8, 2))
    screen = case.screen_of(master).data
    program = case.start(unreachable(case.target.command()), without_display(), stdin=slave,
                         terminal=slave)
    prompt = case.target.text(harness.TERMINAL_PROMPT)
    harness.wait_until(lambda: bytes(screen).endswith(prompt) or not program.running(), "the prompt")
    case.assertEqual(bytes(screen), prompt)
    case.fault_in()
    os.write(master, b"f.bmp\n")
    return program, unshown_run("f.bmp", 8, 2)


_GARBAGE = [
    ("random bytes", _random_bytes),
    ("an error", _an_error),
    ("an event with a sequence number never sent", _an_unsent_sequence_number),
    ("a reply to no request", _a_reply_to_nothing),
]
_UNKNOWN_EVENTS = [
    *[(f"an event of code {code} from another client", _sent_event(code)) for code in (64, 85, 89)],
    ("an extension's GenericEvent", _generic_event),
]
_STANDARD_ERROR = [("standard error in a file", "err"), ("standard error on the terminal", "terminal")]

# Each case starts its run, with the pseudo-terminal as its controlling
# terminal, and gives it with what it must end with: standard output (None:
# not looked at), standard error and status; or with None, when the case has
# checked that itself once the run ended. A case that puts its fault in once
# the run is under way (a kill, a packet, a key) calls fault_in() just before;
# the bound on the run's end counts from there.
FAULT_CASES = [
    ("a chooser that exits leaving a child on its output", _chooser_exits_leaving_a_child),
    ("SIGTERM during a slow chooser started through a script", _signal_during_a_slow_chooser),
    ("a full device and a refused file", _full_device_and_a_refused_file),
    ("a processor without SSE3", _processor_without_sse3),
    ("no display listening", _no_display_listening),
    ("a display over TCP that reads nothing", _display_answering(None, tcp=True)),
    ("a local display that reads nothing", _display_answering(None)),
    ("a display that answers the setup and then nothing", _display_answering(harness.setup_reply())),
    ("a display that closes the connection at once", _display_answering("close")),
    ("a display that requires a cookie", _display_requiring_a_cookie),
    ("a display with its cookie", _display_with_its_cookie),
    ("XAUTHORITY a directory", _authority_file(lambda case: case.temp_dir())),
    ("XAUTHORITY /proc/self/mem", _authority_file(lambda case: "/proc/self/mem")),
    ("XAUTHORITY a FIFO without a writer", _authority_file(_fifo)),
    ("XAUTHORITY /dev/zero, with little memory", _authority_file(lambda case: "/dev/zero", limited=True)),
    ("XAUTHORITY a file of 500 MB, with little memory", _authority_file(_sparse_file, limited=True)),
    ("a display with all its clients", _display_answering(harness.refusal(b"Maximum number of clients reached"))),
    *[(f"{fault}, {where}", _display_answering(reply, stderr=stderr))
      for fault, reply in harness.SETUP_FAULTS for where, stderr in _STANDARD_ERROR],
    ("a display silent while the window is made", _silent_while_the_window_is_made),
    *[(f"a flood of events while {wait}", _flooded_while_waiting(at)) for wait, at in [
        ("the atoms are asked", harness.INTERN_ATOM),
        ("the keyboard mapping is asked", harness.GET_KEYBOARD_MAPPING),
        ("the round trip after the map waits", harness.GET_INPUT_FOCUS),
    ]],
    ("a flood of events during the round trip at the end",
     _flooded_while_waiting(harness.GET_INPUT_FOCUS, window_up=True)),
    ("a display silent once the window is up, and a console key", _silent_once_the_window_is_up),
    *[(f"{garbage} once the window is up, {where}", _garbage_once_the_window_is_up(packet, stderr))
      for garbage, packet in _GARBAGE for where, stderr in _STANDARD_ERROR],
    ("a display whose answers trickle in", _trickling_display),
    # The open has one deadline of 10 s, not one for each wait: the line
    # comes before the answer to the first request after the setup.
    ("a display that answers every packet 9 s late", _unshown_through(within=14, late=9)),
    ("a display slow to set up, and one thread and one socket", _one_thread_and_one_socket),
    ("a maximum request length of 4,096 units, and a large image",
     _shown_through(size=(1000, 200), max_request=4096)),
    # Fewer ids than the window and what it is drawn with take.
    ("a resource-id mask that gives two ids", _unshown_through(setup=harness.resource_id_mask(0x1))),
    *[(f"a pixmap format of {bits} bits a pixel at the screen's depth",
       _unshown_through(setup=harness.pixmap_bits(24, bits))) for bits in (40, 64)],
    ("a screen without a TrueColor visual", _unshown_through(setup=harness.without_true_colour)),
    ("a keyboard mapping of 140 symbols a key, and Alt+F4",
     _shown_through(end_by_alt_f4=True, replies={harness.GET_KEYBOARD_MAPPING: harness.keysyms_per_key(140)})),
    ("F4 moved to another key, and Alt on it", _keys_mapped_anew),
    ("DISPLAY [::1]:N", _shown_through(ipv6=True)),
    ("DISPLAY inet6/[::1]:N", _shown_through(ipv6=True, display=lambda name: "inet6/" + name)),
    *[(f"{event} once the window is up, and a console key", _unknown_event_once_the_window_is_up(packet))
      for event, packet in _UNKNOWN_EVENTS],
    ("the display closes the connection during a paint", _cut_during_a_paint(close=True)),
    ("the display takes nothing of a paint", _cut_during_a_paint(close=False)),
    ("a console key while a display that reads every 2 s takes a large paint", _key_during_a_slow_paint),
    # 4 MiB at about 256 KiB/s: longer than any one wait, as over a slow
    # remote display.
    ("a display that reads about 256 KiB/s, and a paint of 4 MiB",
     _shown_through(size=(1024, 1024), shown_within=60, slow_paint=(1 / 16, 16 << 10))),
    ("the server ends while the window is up", _lost_once_the_window_is_up(_kill_server)),
    ("the server closes the connection while the window is up",
     _lost_once_the_window_is_up(lambda display, window: harness.kill_client(display.env, window))),
    ("a silent display at a descriptor above 1,024", _silent_display_at_a_high_descriptor),
    ("the window destroyed by another client", _window_destroyed_by_another_client),
    ("the window destroyed by another client while a request names it", _destroyed_while_a_request_names_it),
    ("an outside SIGALRM while the display is opened", _outside_alarm_while_the_display_is_opened),
    ("no X server reachable", _no_x_server_reachable),
    ("no X server reachable, and the terminal asks", _terminal_prompt_without_an_x_server),
]


class EndsInOneLine(harness.Case):
    """Every fault of the display and of the authority file, a slow connect
    watched for threads and sockets, an outside SIGALRM, no X server reachable, a
    chooser that leaves children, a full device and a processor without
    SSE3: each run ends within 15 seconds of its fault with one line and -1,
    or as the Windows build ends, or by its signal, leaving the terminal's
    mode as it was and no process running."""

    def fault_in(self, within=REACTION):
        self.fault_at = time.monotonic()
        self.reaction = within

    def test_each_fault_ends_in_one_line_and_leaves_nothing(self):
        part, parts = shard()
        for name, run in FAULT_CASES[part - 1::parts]:
            with self.subTest(name):
                master, slave = self.open_terminal()
                before = harness.terminal_mode(slave)
                self.fault_at, self.reaction = None, REACTION
                program, expected = run(self, master, slave)
                # A fault there from the start counts from the run's start.
                since = program.started if self.fault_at is None else self.fault_at
                ended = program.wait(timeout=max(0, since + self.reaction - time.monotonic()))
                self.assertIsNotNone(ended, "still running %d s after the fault; the run wrote %r" % (
                    self.reaction, program.written()))
                if expected is not None:
                    stdout, stderr, status = expected
                    out, err = program.output()
                    if "err" not in program.files:
                        # On the terminal, as it shows it.
                        err = harness.terminal_output(master).replace(b"\r\n", b"\n")
                    self.assertEqual((ended, err), (status, self.target.text(stderr)), "standard output %r" % out)
                    if stdout is not None:
                        self.assert_output(out, *stdout)
                self.assertEqual(harness.session_processes(program.process.pid), [], "processes left running")
                self.assertEqual(harness.terminal_mode(slave), before)

if __name__ == "__main__":
    harness.main("--shard")
