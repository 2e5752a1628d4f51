"""X displays of the tests' own, and the windows on them looked at and acted
on from outside, as a user and a window manager would: finding a window by
its title, reading its properties and pixels, covering it, asking it to
close, typing into it."""

import ctypes
import ctypes.util
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time

from .bitmaps import mask_shift

__all__ = ["VirtualDisplay", "bind_display_socket", "has_ipv6_loopback", "request_close", "Cover", "find_window",
           "named_windows", "geometry", "wm_name", "icccm_name", "size_limits", "pid", "focus", "type_keys",
           "type_text", "paste_text", "press_keys", "click", "kill_client", "destroy_window", "pixel_value", "Capture",
           "find_image"]


class VirtualDisplay:
    """Starts Xvfb on a free display number; `env` is the environment for
    programs that should use it. With a cookie, the server lets in only the
    clients that bring it, as `env`'s authority file (XAUTHORITY) does;
    visual_class, when given, is the class of the root's visual (Xvfb's
    own at depth 8 is PseudoColor). Use as a context manager."""

    def __init__(self, width=1280, height=1024, depth=24, cookie=False, visual_class=None):
        self.size = f"{width}x{height}x{depth}"
        self.visual_class = visual_class
        self.process = None
        self.name = None
        self.cookie = cookie
        self.authority = None

    def __enter__(self):
        secret = os.urandom(16).hex()
        if self.cookie:
            descriptor, self.authority = tempfile.mkstemp(prefix="simdgray-xauth-")
            os.close(descriptor)
            # The server takes every cookie of its file, whatever display the
            # entry names; its number is known only once it runs.
            self.add_cookie(":0", secret)
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            # -noreset: otherwise the server resets when its last client
            # leaves (a dialog that has just closed, say), and a program
            # connecting at that moment has its connection refused.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size, "-nolisten", "tcp",
             "-noreset"] + (["-auth", self.authority] if self.authority else []) +
            (["-cc", str(self.visual_class)] if self.visual_class is not None else []),
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        if self.authority:
            self.add_cookie(self.name, secret)
        return self

    def add_cookie(self, name, secret):
        subprocess.run(["xauth", "-f", self.authority, "add", name, ".", secret], stdin=subprocess.DEVNULL,
                       capture_output=True, check=True, timeout=30)

    @property
    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        if self.authority:
            env["XAUTHORITY"] = self.authority
        return env

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        if self.authority:
            os.remove(self.authority)
        return False


def bind_display_socket(tcp=False, ipv6=False):
    """A socket bound where the X server of a display number nobody uses would
    listen, over TCP (127.0.0.1, or ::1 with ipv6, port 6000 + number) or on
    the display's local socket (Linux's abstract one, which clients try first
    and every server here binds), and the DISPLAY that names it. Closed at
    once, it leaves a display that no server answers."""
    if ipv6:
        family, host, name = socket.AF_INET6, "::1", "[::1]:%d"
    elif tcp:
        family, host, name = socket.AF_INET, "127.0.0.1", "127.0.0.1:%d"
    else:
        family, host, name = socket.AF_UNIX, None, ":%d"
    for number in range(4100, 4400):
        bound = socket.socket(family, socket.SOCK_STREAM)
        try:
            bound.bind((host, 6000 + number) if host else "\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            bound.close()
            continue
        return bound, name % number
    raise RuntimeError("no free display number")


def has_ipv6_loopback():
    """Whether this machine has ::1 to listen on."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as bound:
            bound.bind(("::1", 0))
        return True
    except OSError:
        return False


_xlib = None


def _x11():
    global _xlib
    if _xlib is None:
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XWhitePixel.restype = ctypes.c_ulong
        lib.XWhitePixel.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCreateSimpleWindow.restype = ctypes.c_ulong
        lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                            ctypes.c_ulong]
        lib.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                                ctypes.c_void_p]
        for name in ("XMapRaised", "XDestroyWindow"):
            getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        _xlib = lib
    return _xlib


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _SetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


_CLIENT_MESSAGE = 33
_CW_OVERRIDE_REDIRECT = 1 << 9


class _Connection:
    def __init__(self, env):
        self.lib = _x11()
        self.display = self.lib.XOpenDisplay(env["DISPLAY"].encode())
        if not self.display:
            raise RuntimeError("cannot open display " + env["DISPLAY"])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.lib.XCloseDisplay(self.display)
        return False


def request_close(env, window):
    """What a window manager sends when the user clicks the close box."""
    with _Connection(env) as x:
        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = x.lib.XInternAtom(x.display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x.lib.XInternAtom(x.display, b"WM_DELETE_WINDOW", 0)
        x.lib.XSendEvent(x.display, window, 0, 0, ctypes.byref(event))
        x.lib.XSync(x.display, 0)


class Cover:
    """A plain white window over a part of the screen while the context
    lasts; taking it away exposes what was beneath."""

    def __init__(self, env, x, y, width, height):
        self.env, self.rect = env, (x, y, width, height)

    def __enter__(self):
        self.connection = _Connection(self.env)
        x = self.connection
        root = x.lib.XDefaultRootWindow(x.display)
        self.window = x.lib.XCreateSimpleWindow(x.display, root, *self.rect, 0, 0,
                                                x.lib.XWhitePixel(x.display, 0))
        attributes = _SetWindowAttributes(override_redirect=1)
        x.lib.XChangeWindowAttributes(x.display, self.window, _CW_OVERRIDE_REDIRECT,
                                      ctypes.byref(attributes))
        x.lib.XMapRaised(x.display, self.window)
        x.lib.XSync(x.display, 0)
        return self

    def __exit__(self, *exc):
        x = self.connection
        x.lib.XDestroyWindow(x.display, self.window)
        x.lib.XSync(x.display, 0)
        self.connection.__exit__()
        return False


# Found once, before any test narrows the PATH of the environment it gives
# the program and these tools.
_TOOLS = {name: shutil.which(name) or name for name in ("xdotool", "xwininfo", "xprop", "xwd")}


def _tool(env, name, *args):
    return subprocess.run([_TOOLS[name], *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=30)


def find_window(env, pattern, timeout=60, running=lambda: True):
    """The id of the first visible window whose title matches the extended
    regular expression, waiting for it to appear; None when it does not
    within timeout or running() turns false."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and running():
        ids = _tool(env, "xdotool", "search", "--onlyvisible", "--name", pattern).stdout.split()
        if ids:
            return int(ids[0])
        time.sleep(0.05)
    return None


def named_windows(env):
    """The viewable windows that have a name, with their names."""
    ids = _tool(env, "xdotool", "search", "--onlyvisible", "--name", ".").stdout.split()
    return [(int(w), _tool(env, "xdotool", "getwindowname", w).stdout.decode("utf-8", "replace").rstrip("\n"))
            for w in ids]


def geometry(env, window):
    """(x, y, width, height) of the window, x and y on the screen."""
    text = _tool(env, "xwininfo", "-id", str(window)).stdout.decode()
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", text).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"))


def wm_name(env, window):
    """The window's UTF-8 title property, as the window manager shows it."""
    raw = _tool(env, "xprop", "-id", str(window), "-notype", "8s", "_NET_WM_NAME").stdout
    match = re.search(rb'= "(.*)"', raw)
    if not match:
        return None
    # xprop writes the bytes beyond ASCII as octal escapes.
    return re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]), match.group(1)).decode("utf-8")


def icccm_name(env, window):
    """The window's old title property, WM_NAME: its type and its text as a
    window manager that reads it shows it."""
    text = _tool(dict(env, LC_ALL="C.UTF-8"), "xprop", "-id", str(window), "WM_NAME").stdout
    match = re.search(rb'WM_NAME\((\w+)\) = "(.*)"', text)
    return (match.group(1).decode(), match.group(2).decode("utf-8")) if match else None


def size_limits(env, window):
    """((min width, min height), (max width, max height)) from the window's
    size hints; None for a limit the window does not set."""
    text = _tool(env, "xprop", "-id", str(window)).stdout.decode("utf-8", "replace")
    limit = lambda kind: tuple(map(int, m.groups())) if (m := re.search(
        r"program specified " + kind + r" size: (\d+) by (\d+)", text)) else None
    return limit("minimum"), limit("maximum")


def pid(env, window):
    """The process that owns the window, when it says (Wine's windows do)."""
    text = _tool(env, "xdotool", "getwindowpid", str(window)).stdout.strip()
    return int(text) if text else None


def focus(env, window):
    """Gives the window the keyboard, and waits until it has it."""
    _tool(env, "xdotool", "windowfocus", "--sync", str(window))


def type_keys(env, window, *keys):
    """Key presses sent to the window itself, whatever has the focus."""
    _tool(env, "xdotool", "key", "--window", str(window), *keys)


def press_keys(env, *keys):
    """Key presses as the keyboard makes them, to whatever has the focus."""
    _tool(env, "xdotool", "key", *keys)


def type_text(env, text):
    """The text typed a character at a time, to whatever has the focus."""
    _tool(env, "xdotool", "type", "--delay", "15", text)


def paste_text(env, text):
    """The text pasted (Ctrl+V) into whatever has the focus, from the
    display's clipboard, which xclip holds until the display ends."""
    subprocess.run(["xclip", "-selection", "clipboard"], input=text.encode(), env=env, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).check_returncode()
    _tool(env, "xdotool", "key", "ctrl+v")


def click(env, window, x, y):
    _tool(env, "xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")


def kill_client(env, window):
    """Has the server close the connection of the window's client."""
    _tool(env, "xdotool", "windowkill", str(window)).check_returncode()


def destroy_window(env, window):
    """Destroys the window from another client (XDestroyWindow)."""
    _tool(env, "xdotool", "windowclose", str(window)).check_returncode()


def pixel_value(colour, masks):
    """The pixel value of an 8-bit (red, green, blue) on a visual of these
    masks, each channel scaled to its mask with rounding."""
    def channel(component, mask):
        shift = mask_shift(mask)
        return (component * (mask >> shift) + 127) // 255 << shift
    return channel(colour[0], masks[0]) | channel(colour[1], masks[1]) | channel(colour[2], masks[2])


class Capture:
    """A window's pixels as the X server holds them (through xwd), in the
    window's own pixel format."""

    def __init__(self, env, window):
        data = _tool(env, "xwd", "-silent", "-id", str(window)).stdout
        fields = struct.unpack(">25I", data[:100])
        (header_size, _, _, self.depth, self.width, self.height, _, byte_order, _, _, _,
         bits_per_pixel, self.bytes_per_line, self.visual_class, self.red_mask, self.green_mask, self.blue_mask, _,
         _, colours) = fields[:20]
        self.byte_order = "little" if byte_order == 0 else "big"
        self.pixel_size = bits_per_pixel // 8
        self.data = data[header_size + colours * 12:]

    def value(self, red, green, blue):
        """The pixel value of an 8-bit colour on this visual."""
        return pixel_value((red, green, blue), (self.red_mask, self.green_mask, self.blue_mask))

    def colours(self):
        """The pixels as rows of (red, green, blue), each channel scaled from
        its mask to 8 bits."""
        def channel(value, mask):
            shift = mask_shift(mask)
            return ((value & mask) >> shift) * 255 // (mask >> shift)
        rows = []
        for y in range(self.height):
            line = self.row(y)
            values = [int.from_bytes(line[i:i + self.pixel_size], self.byte_order)
                      for i in range(0, len(line), self.pixel_size)]
            rows.append([(channel(v, self.red_mask), channel(v, self.green_mask), channel(v, self.blue_mask))
                         for v in values])
        return rows

    def encode(self, values):
        return b"".join(v.to_bytes(self.pixel_size, self.byte_order) for v in values)

    def row(self, y):
        start = y * self.bytes_per_line
        return self.data[start:start + self.width * self.pixel_size]

    def find(self, image):
        """(x, y) of the top-left corner where the rows of (red, green, blue)
        in image appear whole in the window; None when they appear nowhere."""
        encoded = [self.encode([self.value(*colour) for colour in row]) for row in image]
        for top in range(self.height - len(image) + 1):
            line = self.row(top)
            at = line.find(encoded[0])
            while at >= 0:
                if at % self.pixel_size == 0 and all(
                        self.row(top + i)[at:at + len(row)] == row for i, row in enumerate(encoded)):
                    return at // self.pixel_size, top
                at = line.find(encoded[0], at + 1)
        return None


def find_image(env, window, image, timeout):
    """The window's pixels and where the image (rows of (red, green, blue))
    is in them, looking again until it is found or timeout seconds have
    passed."""
    deadline = time.monotonic() + timeout
    while True:
        capture = Capture(env, window)
        found = capture.find(image)
        if found is not None or time.monotonic() >= deadline:
            return capture, found
        time.sleep(0.1)
