"""A hostile world around the X connection: a server of the tests' own that
answers a connection as it is told (or not at all), a display that passes a
client's connection on to a real one until it stops answering, that slips
packets of its own in, rewrites or holds back the server's, or listens on
::1, a run that reaches no display's socket, and a run that starts with many
descriptors open or little memory."""

import os
import queue
import socket
import struct
import subprocess
import sys
import threading
import time

from .x11 import bind_display_socket

__all__ = ["INTERN_ATOM", "PUT_IMAGE", "GET_KEYBOARD_MAPPING", "GENERIC_EVENT", "FakeServer", "setup_reply",
           "refusal", "SETUP_FAULTS", "SilentProxy", "resource_id_mask", "pixmap_bits", "keysyms_per_key",
           "private_prefix", "without_display_sockets", "with_open_descriptors", "with_memory_limit",
           "open_sockets"]

# The first request after the connection's setup: the atoms the window needs.
INTERN_ATOM = 16
# The request that paints.
PUT_IMAGE = 72
# The request for the keys' symbols, whose reply is the longest a run gets.
GET_KEYBOARD_MAPPING = 101
# The event of any extension whose length, as a reply's, says how much
# follows its first 32 bytes.
GENERIC_EVENT = 35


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
    local socket. `env` is the environment for programs that should use
    it; its numbers and byte order are of one client at a time. Use as a
    context manager."""

    # Odd-sized pieces, so that they end at every place in a packet.
    TRICKLE_BYTES = 13

    def __init__(self, env, silent_at=(), close=False, trickle=False, late=0, slow_setup=0, setup=None,
                 replies=None, max_request=None, ipv6=False):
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
        self.silent = threading.Event()
        self.connections = []
        self.clients = []
        # The client's byte order, the number of requests passed on, as the
        # server numbers them, and the rewrites of replies to come, by the
        # numbers of their requests.
        self.order = None
        self.requests = 0
        self.rewrites = {}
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
                    elif message[0] == 1:
                        sequence = struct.unpack_from(self.order + "H", message, 2)[0]
                        rewrite = self.rewrites.pop(sequence, None)
                        if rewrite is not None:
                            message = rewrite(message, self.order)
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
                data = client.recv(65536)
                if not data:
                    return
                pending += data
                while (size := _first_message_size(pending, order)) is not None and len(pending) >= size:
                    if self.silent.is_set() or (order is not None and pending[0] in self.silent_at):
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
                        if pending[0] in self.replies:
                            self.rewrites[(self.requests + 1) & 0xFFFF] = self.replies[pending[0]]
                        server.sendall(pending[:size])
                        self.requests += 1
                    pending = pending[size:]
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


def pixmap_bits(depth, bits):
    """The setup's rewrite to pixmap formats where the one of that depth
    takes bits bits a pixel."""
    def rewrite(reply, order):
        vendor, _, formats = struct.unpack_from(order + "HHxB", reply, 24)
        rewritten = bytearray(reply)
        for at in range(40 + _padded(vendor), 40 + _padded(vendor) + 8 * formats, 8):
            if rewritten[at] == depth:
                rewritten[at + 1] = bits
        return bytes(rewritten)
    return rewrite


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
