"""A hostile world around the X connection: a server of the tests' own that
answers a connection as it is told (or not at all), a display that passes a
client's connection on to a real one until it stops answering or that slips
packets of its own in, a run that reaches no display's socket, and a run
that starts with many descriptors open."""

import os
import socket
import struct
import subprocess
import sys
import threading
import time

from .x11 import bind_display_socket

__all__ = ["INTERN_ATOM", "PUT_IMAGE", "FakeServer", "setup_reply", "refusal", "SETUP_FAULTS", "SilentProxy", "private_prefix",
           "without_display_sockets", "with_open_descriptors", "open_sockets"]

# The first request after the connection's setup: the atoms the window needs.
INTERN_ATOM = 16
# The request that paints.
PUT_IMAGE = 72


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
    there instead. inject() slips packets of its own in
    to the clients. With trickle, it hands the server's bytes on a few at a
    time, each piece after a pause, so that a client reads every reply in
    many pieces. `env` is the environment for programs that should use
    it. Use as a context manager."""

    # Odd-sized pieces, so that they end at every place in a packet.
    TRICKLE_BYTES = 13

    def __init__(self, env, silent_at=(), close=False, trickle=False):
        self.base_env = env
        self.silent_at = set(silent_at)
        self.close = close
        self.trickle = trickle
        self.silent = threading.Event()
        self.connections = []
        self.clients = []
        # The number of requests passed on, as the server numbers them.
        self.requests = 0
        self.lock = threading.Lock()

    def __enter__(self):
        self.listener, self.name = bind_display_socket()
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
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    # The server has ended the connection: so does the proxy.
                    client.shutdown(socket.SHUT_RDWR)
                    return
                if self.silent.is_set():
                    return
                pieces = [data]
                if self.trickle:
                    pieces = [data[at:at + self.TRICKLE_BYTES] for at in range(0, len(data), self.TRICKLE_BYTES)]
                for piece in pieces:
                    with self.lock:
                        client.sendall(piece)
                    if self.trickle:
                        time.sleep(0.001)
        except OSError:
            return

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
                    server.sendall(pending[:size])
                    if order is None:
                        order = _byte_order(pending)
                    else:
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
