"""Runs of a program in the background, and what they are fed."""

import contextlib
import os
import signal
import subprocess
import threading
import time

from . import x11
from .processes import end_processes, session_processes
from .wine import launcher_failed

__all__ = ["WAIT", "Program", "wait_until", "fed_pipe"]

# Seconds to wait for what comes before the program's reaction (its window,
# its prompt): generous for a cold Wine on two processors busy with other work.
WAIT = 180


def wait_until(condition, what, timeout=WAIT, interval=0.05):
    """condition()'s first true value, asked again until timeout seconds have
    passed; fails the test then."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(interval)


class Program:
    """One run in a session of its own. stdout and stderr are the name of a
    file in cwd (by default out and err; the same name for both puts them in
    one file) or what Popen takes; `terminal`, the slave of a pseudo-terminal,
    becomes its controlling terminal; `closed` lists standard descriptors it
    starts without. Under Wine (`wine`), a run whose streams go to files and
    that Wine's launcher failed to start is started once more (see
    launcher_failed); `started` is when the run (that second one) began."""

    def __init__(self, command, cwd, env, stdin=subprocess.DEVNULL, stdout="out", stderr="err",
                 terminal=None, closed=(), wine=False):
        self.cwd, self.env = cwd, env
        self.files = sorted({name for name in (stdout, stderr) if isinstance(name, str)})
        self.relaunch = wine and isinstance(stdout, str) and isinstance(stderr, str)
        self.stdout_file, self.stderr_file = stdout, stderr
        # Windows whose owners stop() ends too: Wine starts a Windows program
        # and its console in sessions of their own.
        self.windows = []

        def prepare():
            if terminal is not None:
                # In the new session, opening the terminal makes it the
                # controlling one, with this process in its foreground.
                os.close(os.open(os.ttyname(terminal), os.O_RDWR))
            for descriptor in closed:
                os.close(descriptor)

        def launch():
            with contextlib.ExitStack() as files:
                opened = {}

                def stream(given):
                    if not isinstance(given, str):
                        return given
                    if given not in opened:
                        opened[given] = files.enter_context(open(os.path.join(cwd, given), "wb"))
                    return opened[given]

                self.started = time.monotonic()
                self.process = subprocess.Popen(command, cwd=cwd, env=env, stdin=stdin, stdout=stream(stdout),
                                                stderr=stream(stderr), start_new_session=True, preexec_fn=prepare)

        self.launch = launch
        launch()

    def started_again(self):
        """Whether the run had ended, unstarted by Wine's launcher, and is
        now started once more."""
        if not self.relaunch or self.process.poll() is None:
            return False
        if not launcher_failed(self.process.returncode, self.read(self.stdout_file), self.read(self.stderr_file)):
            return False
        self.relaunch = False
        self.launch()
        return True

    def running(self):
        return self.process.poll() is None or self.started_again()

    def wait(self, timeout=90):
        """The status, or None when the run goes on past timeout seconds."""
        deadline = time.monotonic() + timeout
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        if self.started_again():
            return self.wait(max(0, deadline - time.monotonic()))
        return status

    def read(self, name):
        """What the file of that name in the run's folder holds so far; b""
        while there is none."""
        path = os.path.join(self.cwd, name)
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def written(self):
        """What the run has written so far to the files it was given, by name."""
        return {name: self.read(name) for name in self.files}

    def output(self):
        """What the run has written to the files out and err of its folder."""
        return self.read("out"), self.read("err")

    def result(self, timeout=90):
        """Status and output once the run has ended: read from its pipes
        (TimeoutExpired after timeout seconds), or else from the files out
        and err (status None after timeout seconds)."""
        if self.process.stdout is not None:
            stdout, stderr = self.process.communicate(timeout=timeout)
            return subprocess.CompletedProcess(self.process.args, self.process.returncode, stdout, stderr)
        return subprocess.CompletedProcess(self.process.args, self.wait(timeout), *self.output())

    def wait_for_output(self, ending, timeout=90):
        """Whether standard output (the file out) comes to end in `ending`
        while the run goes on."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.read("out").endswith(ending):
                return True
            if not self.running():
                return False
            time.sleep(0.05)
        return False

    def stop(self):
        """Ends whatever is left of the run: the owners of its windows (Wine's
        processes, outside its session), its process group, and last what it
        left in its session, even once the run itself has ended."""
        if self.process.poll() is None:
            end_processes(filter(None, (x11.pid(self.env, window) for window in self.windows)))
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        end_processes(pid for pid, _ in session_processes(self.process.pid))


@contextlib.contextmanager
def fed_pipe(path, data):
    """A named pipe at path, which a thread fills with data once a reader
    opens it, while the context lasts."""
    os.mkfifo(path)

    def feed():
        try:
            with open(path, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    try:
        yield path
    finally:
        writer.join(timeout=10)
        os.remove(path)
