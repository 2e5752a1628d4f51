"""Pseudo-terminals as a user's terminal: its mode before and after a run,
and what it shows."""

import fcntl
import os
import re
import select
import subprocess
import threading

__all__ = ["terminal_mode", "terminal_settings", "terminal_output", "console_text", "Screen"]

# Wine's console draws a Windows program's output on a terminal as a screen:
# blanks may come as moves of the cursor to the right, and around them come
# other control sequences (the cursor hidden and shown, lines cleared) and a
# carriage return before each line end.
_CURSOR_FORWARD = re.compile(rb"\x1b\[([0-9]*)C")
_CONSOLE_CONTROLS = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r")


def terminal_mode(slave):
    """The terminal's whole mode, as `stty -g` gives it to be put back."""
    return subprocess.run(["stty", "-g"], stdin=slave, capture_output=True, check=True).stdout


def terminal_settings(slave):
    """`stty -a`'s readable account of the mode."""
    return subprocess.run(["stty", "-a"], stdin=slave, capture_output=True, check=True).stdout


def terminal_output(master):
    """What the terminal would have shown so far, read without waiting."""
    flags = fcntl.fcntl(master, fcntl.F_GETFL)
    fcntl.fcntl(master, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    data = b""
    try:
        while True:
            try:
                chunk = os.read(master, 4096)
            except (BlockingIOError, OSError):
                return data
            if not chunk:
                return data
            data += chunk
    finally:
        fcntl.fcntl(master, fcntl.F_SETFL, flags)


def console_text(data):
    """The text a terminal shows for what a console wrote to it (UTF-8),
    its line ends as line feeds."""
    blanks = _CURSOR_FORWARD.sub(lambda m: b" " * int(m.group(1) or 1), bytes(data))
    return _CONSOLE_CONTROLS.sub(b"", blanks).decode("utf-8", "replace")


class Screen:
    """Everything a terminal shows, collected by a thread from its master
    side into `data` until the terminal closes or close() is called."""

    def __init__(self, master):
        self.master = master
        self.data = bytearray()
        self.closing = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        # Woken now and then to see whether to stop: the master's descriptor
        # must not be read once it is closed and its number given again.
        while not self.closing.is_set():
            if not select.select([self.master], [], [], 0.1)[0]:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.data += chunk

    def close(self):
        self.closing.set()
        self.reader.join(10)
