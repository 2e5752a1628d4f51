"""A hostile world around the X connection: a server of the tests' own that
answers a connection as it is told (or not at all), a display that passes a
client's connection on to a real one until it stops answering, that slips
packets of its own in, rewrites or holds back the server's, or listens on
::1, a run that reaches no display's socket, and a run that starts with many
descriptors open or little memory."""

import array
import collections
import fcntl
import os
import queue
import socket
import struct
import subprocess
import sys
import termios
import threading
import time

from .x11 import bind_display_socket

__all__ = ["INTERN_ATOM", "GET_INPUT_FOCUS", "PUT_IMAGE", "GET_KEYBOARD_MAPPING", "GENERIC_EVENT", "TRUE_COLOR",
           "F4", "F5", "FakeServer", "setup_reply", "refusal", "SETUP_FAULTS", "SilentProxy", "event_flood",
           "mapping_notify", "image_area", "image_pixels", "setup_rewrites", "resource_id_mask", "pixmap_bits",
           "image_byte_order", "without_true_colour", "keysyms_per_key", "swapped_keysyms", "private_prefix",
           "without_display_sockets", "with_open_descriptors", "with_memory_limit", "open_sockets"]

# The request that makes the window.
CREATE_WINDOW = 1
# The first request after the connection's setup: the atoms the window needs.
INTERN_ATOM = 16
# The request of a round trip, after the map and at the run's end.
GET_INPUT_FOCUS = 43
# The request that paints, and the one a server reads and does nothing for.
PUT_IMAGE = 72
NO_OPERATION = 127
# The request for the keys' symbols, whose reply is the longest a run gets.
GET_KEYBOARD_MAPPING = 101
# The event of any extension whose length, as a reply's, says how much
# follows its first 32 bytes.
GENERIC_EVENT = 35
# Events of the core protocol: the keys held down, a part of a window to
# draw again, a change of the keyboard's mapping.
KEYMAP_NOTIFY = 11
EXPOSE = 12
MAPPING_NOTIFY = 34
# The visual class a window is painted on.
TRUE_COLOR = 4
DIRECT_COLOR = 5
# The keysyms of two function keys.
F4, F5 = 0xFFC1, 0xFFC2


def _padded(length):
    return (length + 3) & ~3


def _byte_order(setup):
    """The struct prefix of a connection whose setup begins with these bytes."""
    return "<" if setup[:1] == b"l" else ">"


def _first_message_size(pending, order):
    """The size of the first whole message a client sent: its connection's
    setup while the byte order (a struct prefix, which the setup gives) is
    None, else a request (with BIG-REQUESTS' longer length). None while its
    length has not all arrived."""
    if order is None:
        if len(pending) < 12:
            return None
        name, data = struct.unpack(_byte_order(pending) + "HH", pending[6:10])
        return 12 + _padded(name) + _padded(data)
    if len(pending) < 4:
        return None
    units = struct.unpack(order + "H", pending[2:4])[0]
    if units == 0:
        if len(pending) < 8:
            return None
        units = struct.unpack(order + "I", pending[4:8])[0]
    return units * 4


def _answer_size(pending, at, order, setup):
    """The size of the server's message at `at` in pending: its answer to the
    connection's setup while setup, else a reply, an error or an event (a
    GenericEvent, as a reply, with a length of its own). None while its
    length has not all arrived."""
    if len(pending) - at < (8 if setup else 32):
        return None
    if setup:
        return 8 + 4 * struct.unpack_from(order + "H", pending, at + 6)[0]
    if pending[at] == 1 or pending[at] & 0x7F == GENERIC_EVENT:
        return 32 + 4 * struct.unpack_from(order + "I", pending, at + 4)[0]
    return 32


def setup_reply(screens=None, counts=(1, 1)):
    """A server's answer to a connection: one 640 x 480 screen of depth 24,
    or the screens' bytes given; counts are the numbers of screens and of
    pixmap formats it claims, whatever it holds."""
    vendor = b"fake"
    pixmap_format = struct.pack("<BBB5x", 24, 32, 32)
    if screens is None:
        visual = struct.pack("<IBBHIII4x", 0x21, 4, 8, 256, 0xFF0000, 0x00FF00, 0x0000FF)
        depth = struct.pack("<BxH4x", 24, 1) + visual
        screens = struct.pack("<IIIIIHHHHHHIBBBB", 0x100, 0x20, 0xFFFFFF, 0, 0, 640, 480, 170, 130, 1, 1,
                              0x21, 0, 0, 24, 1) + depth
    body = struct.pack("<IIIIHHBBBBBBBB4x", 1, 0x200000, 0x1FFFFF, 0, len(vendor), 65535, *counts, 0, 0,
                       32, 32, 8, 255) + vendor + pixmap_format + screens
    return struct.pack("<BxHHH", 1, 11, 0, len(body) // 4) + body


def refusal(reason):
    """A server's answer to a connection it refuses, with its reason."""
    padded = reason + bytes(-len(reason) % 4)
    return struct.pack("<BBHHH", 0, len(reason), 11, 0, len(padded) // 4) + padded


# Setup replies no server may give: a valid one followed by garbage, one of
# its header alone, one whose screen is cut off after its first bytes, and
# one without screens whose pixmap formats would run past its end.
SETUP_FAULTS = [
    ("a valid setup reply followed by garbage", setup_reply() + b"\xff" * 32),
    ("a setup reply too short", struct.pack("<BxHHH", 1, 11, 0, 0)),
    ("an invalid setup reply", setup_reply(screens=bytes(8))),
    ("a setup reply whose formats run past its end", setup_reply(screens=b"", counts=(0, 200))),
]


def _connections(listener):
    """Each connection the listening socket takes, until it is closed."""
    while True:
        try:
            yield listener.accept()[0]
        except OSError:
            return


class FakeServer:
    """A listening socket where an X server would be, over TCP (127.0.0.1,
    port 6000 + display) or on the local socket of a display: it reads a
    client's setup request and gives `answer` (bytes) in one write, or
    closes the connection when answer is "close"; with None it reads nothing
    and answers nothing. Either way it then holds the connection open and
    silent. Use as a context manager."""

    def __init__(self, tcp=False, answer=None):
        self.tcp, self.answer = tcp, answer
        self.connections = []

    def __enter__(self):
        self.socket, self.display = bind_display_socket(self.tcp)
        self.socket.listen(8)
        threading.Thread(target=self.serve, daemon=True).start()
        return self

    def serve(self):
        for connection in _connections(self.socket):
            self.connections.append(connection)
            if self.answer == "close":
                connection.close()
            elif self.answer is not None:
                connection.recv(12)
                connection.sendall(self.answer)

    def __exit__(self, *exc):
        self.socket.close()
        for connection in self.connections:
            connection.close()
        return False


class SilentProxy:
    """A display of its own in front of the real one of `env`, which passes
    everything on both ways until it goes silent: at a client's first
    request whose opcode is in silent_at, or once go_silent() is called.
    Silent, it holds every connection open and passes nothing on, as a
    server that has stopped answering; with close, it closes the connection
    there instead. inject() slips packets of its own in to the clients. It
    passes the server's messages on whole, so that nothing lands inside
    one, and as the options say: with trickle, a few bytes at a time, each
    piece after a pause, so that a client reads every reply in many pieces;
    late holds each that many seconds, slow_setup the answer to the setup
    alone. setup(reply, order) gives the answer to the setup to pass on
    (order, the connection's byte order as a struct prefix), and replies
    maps opcodes to such rewrites of the replies to their requests;
    max_request is a maximum request length (in 4-byte units) it claims in
    that answer, closing the connection at a longer request, as a server
    that cannot read it. With ipv6 it listens on ::1 over TCP, not on a
    local socket. With flood, where it would go silent it floods instead:
    it passes no more requests on, but the server's answers to those it
    passed still, and between them flood(sequence, window) (packets, see
    event_flood) without pause, sequence being the number of the last
    answer the client has had, window the last one it made. From the
    first paint on, slow_paint (pause, size) has it read at most size
    bytes of the client's (all that is queued, for None) after each pause
    of that many seconds. With keep_images it keeps each paint's request
    in `images` and passes a request that does nothing on in its place.
    `seen` counts the requests passed on by opcode. `env` is the
    environment for programs that should use it; its numbers and byte
    order are of one client at a time. Use as a context manager."""

    # Odd-sized pieces, so that they end at every place in a packet.
    TRICKLE_BYTES = 13

    def __init__(self, env, silent_at=(), close=False, trickle=False, late=0, slow_setup=0, setup=None,
                 replies=None, max_request=None, ipv6=False, flood=None, slow_paint=None, keep_images=False):
        self.base_env = env
        self.silent_at = set(silent_at)
        self.close = close
        self.trickle = trickle
        self.late = late
        self.slow_setup = slow_setup
        self.setup = setup or (lambda reply, order: reply)
        self.replies = replies or {}
        self.max_request = max_request
        self.ipv6 = ipv6
        self.flood = flood
        self.slow_paint = slow_paint
        self.images = [] if keep_images else None
        self.silent = threading.Event()
        self.flooding = threading.Event()
        self.connections = []
        self.clients = []
        # The client's byte order, the number of requests passed on, as the
        # server numbers them, the rewrites of replies to come, by the
        # numbers of their requests, the number of the last answer passed
        # on and the last window made.
        self.order = None
        self.requests = 0
        self.rewrites = {}
        self.seen = collections.Counter()
        self.answered = 0
        self.window = 0
        self.lock = threading.Lock()

    def __enter__(self):
        self.listener, self.name = bind_display_socket(ipv6=self.ipv6)
        self.listener.listen(8)
        self.server_path = "/tmp/.X11-unix/X" + self.base_env["DISPLAY"].split(":")[1].split(".")[0]
        threading.Thread(target=self.accept, daemon=True).start()
        return self

    @property
    def env(self):
        return dict(self.base_env, DISPLAY=self.name)

    def go_silent(self):
        self.silent.set()

    def accept(self):
        for client in _connections(self.listener):
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.server_path)
            self.connections += [client, server]
            self.clients.append(client)
            threading.Thread(target=self.pass_requests, args=(client, server), daemon=True).start()
            threading.Thread(target=self.pass_answers, args=(server, client), daemon=True).start()

    def pass_answers(self, server, client):
        send = self.sender(client)
        pending = b""
        setup = True
        try:
            while True:
                try:
                    data = server.recv(65536)
                except ConnectionResetError:
                    # A server killed with requests still unread resets the
                    # connection rather than ending it.
                    data = b""
                if not data:
                    # The server has ended the connection: so does the proxy.
                    send(None)
                    return
                if self.silent.is_set():
                    return
                pending += data
                at = 0
                while (size := _answer_size(pending, at, self.order, setup)) is not None and len(pending) - at >= size:
                    message = pending[at:at + size]
                    at += size
                    if setup:
                        setup = False
                        message = self.setup(message, self.order)
                        if self.max_request is not None:
                            message = _setup_field(26, "H", self.max_request)(message, self.order)
                        time.sleep(self.slow_setup)
                    elif message[0] != KEYMAP_NOTIFY:
                        sequence = struct.unpack_from(self.order + "H", message, 2)[0]
                        rewrite = self.rewrites.pop(sequence, None) if message[0] == 1 else None
                        if rewrite is not None:
                            message = rewrite(message, self.order)
                        self.answered = sequence
                    send(message)
                pending = pending[at:]
        except OSError:
            return

    def sender(self, client):
        """What hands a message of the server's on to the client (None: the
        end of the connection): at once, or `late` seconds after it came,
        through a thread of its own."""
        if not self.late:
            return lambda message: self.pass_on(client, message)
        held = queue.Queue()

        def pass_held():
            try:
                while True:
                    due, message = held.get()
                    time.sleep(max(0, due - time.monotonic()))
                    self.pass_on(client, message)
            except OSError:
                return
        threading.Thread(target=pass_held, daemon=True).start()
        return lambda message: held.put((time.monotonic() + self.late, message))

    def pass_on(self, client, message):
        if message is None:
            client.shutdown(socket.SHUT_RDWR)
            return
        if self.silent.is_set():
            return
        piece = self.TRICKLE_BYTES if self.trickle else len(message)
        with self.lock:
            for at in range(0, len(message), piece):
                client.sendall(message[at:at + piece])
                if self.trickle:
                    time.sleep(0.001)

    def pass_requests(self, client, server):
        """Passes on whole messages only, so that the one to stop at is never
        half sent."""
        pending = b""
        order = None
        try:
            while True:
                data = self.take_requests(client)
                if not data:
                    return
                pending += data
                while (size := _first_message_size(pending, order)) is not None and len(pending) >= size:
                    if self.silent.is_set() or (order is not None and pending[0] in self.silent_at):
                        if self.flood is not None:
                            if not self.flooding.is_set():
                                self.flooding.set()
                                threading.Thread(target=self.flood_clients, daemon=True).start()
                            return
                        self.silent.set()
                        if self.close:
                            client.close()
                        return
                    if order is None:
                        # Set before the server can answer in that order.
                        order = self.order = _byte_order(pending)
                        server.sendall(pending[:size])
                    else:
                        if self.max_request is not None and size > 4 * self.max_request:
                            client.shutdown(socket.SHUT_RDWR)
                            return
                        opcode = pending[0]
                        if opcode in self.replies:
                            self.rewrites[(self.requests + 1) & 0xFFFF] = self.replies[opcode]
                        if opcode == CREATE_WINDOW:
                            self.window = struct.unpack_from(order + "I", pending, 4)[0]
                        if opcode == PUT_IMAGE and self.images is not None:
                            self.images.append(pending[:size])
                            server.sendall(bytes([NO_OPERATION]) + pending[1:size])
                        else:
                            server.sendall(pending[:size])
                        self.seen[opcode] += 1
                        self.requests += 1
                    pending = pending[size:]
        except OSError:
            return

    def take_requests(self, client):
        """What the client has sent, read as a server does: at once, or
        from the first paint on as slow_paint says."""
        if self.slow_paint is None or not self.seen[PUT_IMAGE]:
            return client.recv(65536)
        pause, size = self.slow_paint
        time.sleep(pause)
        if client.fileno() < 0:
            # Closed meanwhile, with the proxy.
            return b""
        if size is None:
            queued = array.array("i", [0])
            fcntl.ioctl(client, termios.FIONREAD, queued)
            size = max(queued[0], 1)
        return client.recv(size)

    def flood_clients(self):
        try:
            while True:
                with self.lock:
                    for client in self.clients:
                        client.sendall(self.flood(self.answered, self.window))
                # Leaves the lock to the server's answers now and then.
                time.sleep(0.0002)
        except OSError:
            return

    def inject(self, make):
        """Sends make(sequence) to every client, sequence being the number
        of the last request the server has had, between two of the
        server's own answers."""
        with self.lock:
            for client in self.clients:
                client.sendall(make(self.requests & 0xFFFF))

    def __exit__(self, *exc):
        self.listener.close()
        for connection in self.connections:
            connection.close()
        return False


def event_flood(sequence, window):
    """Events as a server may send them without pause, 1,024 rounds of
    three of 32 bytes: KeymapNotify, an Expose of the window and an
    extension's GenericEvent with nothing past its first 32 bytes."""
    keymap = struct.pack("<B31x", KEYMAP_NOTIFY)
    expose = struct.pack("<BxHIHHHHH14x", EXPOSE, sequence, window, 0, 0, 8, 2, 0)
    generic = struct.pack("<BBHIH22x", GENERIC_EVENT, 131, sequence, 0, 1)
    return (keymap + expose + generic) * 1024


def mapping_notify(sequence, first_key, count):
    """The event that says the symbols of count keys from first_key on
    have changed."""
    return struct.pack("<BxHBBB25x", MAPPING_NOTIFY, sequence, 1, first_key, count)


def image_area(requests):
    """The pixels these PutImage requests of a little-endian client draw,
    counted once for each time they draw them."""
    return sum(columns * rows for columns, rows in (struct.unpack_from("<HH", request, 12) for request in requests))


def image_pixels(requests, bits, pad, msb_first, width, height):
    """The window's pixel values (rows of numbers, None where nothing was
    drawn) that these PutImage requests of a little-endian client draw, in
    a pixmap format of bits a pixel, rows padded to pad bits, in that byte
    order."""
    pixels = [[None] * width for _ in range(height)]
    size = bits // 8
    for request in requests:
        columns, rows, left, top = struct.unpack_from("<HHhh", request, 12)
        line = (columns * bits + pad - 1) // pad * pad // 8
        for row in range(rows):
            at = 24 + row * line
            for column in range(columns):
                data = request[at + column * size:at + (column + 1) * size]
                pixels[top + row][left + column] = int.from_bytes(data, "big" if msb_first else "little")
    return pixels


def setup_rewrites(*rewrites):
    """The setup's rewrites (as SilentProxy's setup takes them) one after
    the other."""
    def rewrite(reply, order):
        for each in rewrites:
            reply = each(reply, order)
        return reply
    return rewrite


def _setup_field(offset, layout, value):
    """A rewrite of a successful setup reply (as SilentProxy's setup takes
    it) that sets the field at offset, of that struct layout, to value."""
    def rewrite(reply, order):
        if reply[0] != 1:
            return reply
        return reply[:offset] + struct.pack(order + layout, value) + reply[offset + struct.calcsize(layout):]
    return rewrite


def resource_id_mask(mask):
    """The setup's rewrite to a resource-id mask, whose bits are all the ids
    the client may make."""
    return _setup_field(16, "I", mask)


def pixmap_bits(depth, bits, pad=None):
    """The setup's rewrite to pixmap formats where the one of that depth
    takes bits bits a pixel, and pads its rows to pad bits when given."""
    def rewrite(reply, order):
        vendor, _, formats = struct.unpack_from(order + "HHxB", reply, 24)
        rewritten = bytearray(reply)
        for at in range(40 + _padded(vendor), 40 + _padded(vendor) + 8 * formats, 8):
            if rewritten[at] == depth:
                rewritten[at + 1] = bits
                rewritten[at + 2] = pad or rewritten[at + 2]
        return bytes(rewritten)
    return rewrite


def image_byte_order(msb_first):
    """The setup's rewrite to images whose pixels' bytes come most
    significant first, or least."""
    return _setup_field(30, "B", int(msb_first))


def without_true_colour(reply, order):
    """The setup's rewrite where every TrueColor visual of every screen is
    a DirectColor one."""
    if reply[0] != 1:
        return reply
    vendor, _, screens, formats = struct.unpack_from(order + "HHBB", reply, 24)
    rewritten = bytearray(reply)
    at = 40 + _padded(vendor) + 8 * formats
    for _ in range(screens):
        depths = rewritten[at + 39]
        at += 40
        for _ in range(depths):
            visuals = struct.unpack_from(order + "H", rewritten, at + 2)[0]
            at += 8
            for _ in range(visuals):
                if rewritten[at + 4] == TRUE_COLOR:
                    rewritten[at + 4] = DIRECT_COLOR
                at += 24
    return bytes(rewritten)


def keysyms_per_key(count):
    """A rewrite of a GetKeyboardMapping reply to count symbols a key: each
    key's own as the server gave them, then NoSymbol."""
    def rewrite(reply, order):
        given = reply[1]
        keys = struct.unpack_from(order + "I", reply, 4)[0] // given
        symbols = [reply[32 + key * given * 4:32 + (key + 1) * given * 4][:count * 4].ljust(count * 4, b"\0")
                   for key in range(keys)]
        return (reply[:1] + bytes([count]) + reply[2:4] + struct.pack(order + "I", keys * count) + reply[8:32] +
                b"".join(symbols))
    return rewrite


def swapped_keysyms(first, second):
    """A rewrite of a GetKeyboardMapping reply where the keys of these two
    symbols have each other's."""
    def rewrite(reply, order):
        swap = {first: second, second: first}
        symbols = struct.unpack_from(order + "%dI" % ((len(reply) - 32) // 4), reply, 32)
        return reply[:32] + struct.pack(order + "%dI" % len(symbols), *(swap.get(s, s) for s in symbols))
    return rewrite


# Ways to network and mount namespaces of one's own: as root, or else as
# root of a user namespace of one's own.
_PRIVATE_NAMESPACES = [["unshare", "--net", "--mount", "--propagation", "private"],
                       ["unshare", "--user", "--map-root-user", "--net", "--mount", "--propagation", "private"]]


def private_prefix():
    """The first of _PRIVATE_NAMESPACES that this process may use; None when
    neither works here."""
    for prefix in _PRIVATE_NAMESPACES:
        if subprocess.run(prefix + ["true"], capture_output=True).returncode == 0:
            return prefix
    return None


def without_display_sockets(prefix, command):
    """command run as in a container that shares no X socket with its host:
    in namespaces of its own (made by prefix, from private_prefix), where
    the host's abstract sockets are out of reach and an empty
    /tmp/.X11-unix hides the sockets' files, which every other process
    still sees."""
    return prefix + ["sh", "-c", 'mount -t tmpfs none /tmp/.X11-unix && exec "$@"', "sh", *command]


def with_open_descriptors(command, count):
    """command started with count more descriptors open (on /dev/null,
    from 3 up), the limit on open descriptors raised for them."""
    script = ("import os, resource, sys\n"
              "count = int(sys.argv[1])\n"
              "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
              "resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, count + 64), hard))\n"
              "null = os.open('/dev/null', os.O_RDONLY)\n"
              "os.set_inheritable(null, True)\n"
              "for descriptor in range(3, 3 + count):\n"
              "    if descriptor != null:\n"
              "        os.dup2(null, descriptor)\n"
              "os.execv(sys.argv[2], sys.argv[2:])\n")
    return [sys.executable, "-c", script, str(count), *command]


def with_memory_limit(command, size):
    """command started with at most size bytes of address space."""
    script = ("import os, resource, sys\n"
              "size = int(sys.argv[1])\n"
              "resource.setrlimit(resource.RLIMIT_AS, (size, size))\n"
              "os.execv(sys.argv[2], sys.argv[2:])\n")
    return [sys.executable, "-c", script, str(size), *command]


def open_sockets(pid):
    """The descriptors of the process that are sockets."""
    folder = "/proc/%d/fd" % pid
    found = []
    for name in os.listdir(folder):
        try:
            if os.readlink(os.path.join(folder, name)).startswith("socket:"):
                found.append(int(name))
        except OSError:
            pass
    return sorted(found)
