"""A private virtual X display for one test run."""

import os
import subprocess


class VirtualDisplay:
    """Starts Xvfb on a free display number; `env` is the environment for
    programs that should use it. Use as a context manager."""

    def __init__(self, width=1280, height=1024, depth=24):
        self.size = f"{width}x{height}x{depth}"
        self.process = None
        self.name = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            # -noreset: otherwise the server resets when its last client
            # leaves (a dialog that has just closed, say), and a program
            # connecting at that moment has its connection refused.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        return self

    @property
    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return False
