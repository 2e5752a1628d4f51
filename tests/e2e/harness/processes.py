"""What a run leaves behind and what it is started through: the processes of
its session once it has ended, the threads it has while it runs, stand-ins
for the programs it starts, and an emulated processor without the kernel's
instructions."""

import os
import re
import shutil
import signal
import sys
import threading
import time

__all__ = ["session_processes", "program_in_session", "mapped_files", "X_LIBRARY", "prefix_processes", "end_processes",
           "running", "ThreadCount", "PeakMemory", "install_stand_in", "command_folder", "QEMU", "emulated",
           "has_sanitizers"]

# Debian's user-mode emulator, which can take instructions away from the
# processor it emulates.
QEMU = shutil.which("qemu-x86_64")


def _stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name, which is in
    brackets and may hold anything; None once the process is gone."""
    try:
        with open("/proc/%s/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()
    except OSError:
        return None


def session_processes(session):
    """The processes still running in the session (a Program's runs in one
    of its own, whose id is the run's process id), as (pid, command line)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = _stat_fields(entry)
        if fields is None:
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").strip()
        except OSError:
            continue
        # A zombie has ended, and waits only for its parent to see it.
        if fields[0] != b"Z" and int(fields[3]) == session:
            found.append((int(entry), command))
    return found


def program_in_session(session, name):
    """The id of the process of the session whose program's file is called
    name (the program itself, however many wrappers started it)."""
    (pid,) = [pid for pid, command in session_processes(session)
              if os.path.basename(command.split(b" ")[0]) == os.fsencode(name)]
    return pid


# What an X client library's file would be called: libX11, libxcb and their kin.
X_LIBRARY = re.compile(r"\blib(X11|xcb|Xau|Xdmcp)\b")


def mapped_files(pid):
    """The files mapped into the process's memory."""
    with open("/proc/%d/maps" % pid) as f:
        return sorted({line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6})


def prefix_processes(prefix):
    """The processes of a Wine prefix (those whose WINEPREFIX it is), as
    (pid, the name of the program: explorer.exe, wineserver...)."""
    found = []
    marker = b"WINEPREFIX=" + os.fsencode(prefix)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                program = f.read().split(b"\0")[0]
        except OSError:
            continue
        found.append((int(entry), os.fsdecode(program).replace("\\", "/").rsplit("/", 1)[-1]))
    return found


def end_processes(pids):
    """Kills the processes of these ids that still run."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def running(pids):
    """Those of these processes that still run (an ended one that waits for
    its parent to see it has ended)."""
    return [pid for pid in pids if (fields := _stat_fields(pid)) is not None and fields[0] != b"Z"]


class _Sampler:
    """Calls sample() in a thread of its own every `interval` seconds while
    the context lasts, until it gives False."""

    interval = 0.001

    def __enter__(self):
        self.done = threading.Event()
        self.sampler = threading.Thread(target=self.run, daemon=True)
        self.sampler.start()
        return self

    def run(self):
        while not self.done.is_set() and self.sample():
            time.sleep(self.interval)

    def __exit__(self, *exc):
        self.done.set()
        self.sampler.join()
        return False


class ThreadCount(_Sampler):
    """The most threads the process of that id has had at once (`most`),
    counted in /proc every millisecond or so while the context lasts."""

    def __init__(self, pid):
        self.folder = "/proc/%d/task" % pid
        self.most = 0

    def sample(self):
        try:
            self.most = max(self.most, len(os.listdir(self.folder)))
        except OSError:
            return False
        return True


class PeakMemory(_Sampler):
    """The most resident memory the process of that id has had (`most`, in
    bytes), read in /proc every few milliseconds while the context lasts;
    past `ceiling` the process is killed, so that a run whose memory grows
    without bound cannot take the machine's."""

    interval = 0.005

    def __init__(self, pid, ceiling):
        self.pid, self.ceiling = pid, ceiling
        self.most = 0

    def sample(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                fields = dict(line.split(":", 1) for line in f)
        except OSError:
            return False
        if "VmHWM" not in fields:
            # A zombie: the process has ended.
            return False
        self.most = max(self.most, int(fields["VmHWM"].split()[0]) * 1024)
        if self.most > self.ceiling:
            end_processes([self.pid])
            return False
        return True


def install_stand_in(folder, name, *lines, interpreter=sys.executable):
    """An executable script `name` in folder, the lines run by interpreter
    (this Python unless given); gives its path."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in ["#!" + interpreter, *lines]))
    os.chmod(path, 0o755)
    return path


# Where a Debian system keeps the commands of its PATH.
SYSTEM_COMMANDS = ["/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"]


def command_folder(folder, keep):
    """folder filled with a link to each command of the system's folders
    whose path keep(path, its real path) takes, the first of each name: a
    PATH of those commands alone. Gives folder."""
    os.makedirs(folder, exist_ok=True)
    for system in SYSTEM_COMMANDS:
        if not os.path.isdir(system):
            continue
        for name in sorted(os.listdir(system)):
            path = os.path.join(system, name)
            link = os.path.join(folder, name)
            if not os.path.lexists(link) and os.access(path, os.X_OK) and keep(path, os.path.realpath(path)):
                os.symlink(path, link)
    return folder


def emulated(command, cpu):
    """command (a Linux program and its arguments) run on the emulated
    processor cpu, qemu's -cpu (e.g. "qemu64,-pni": no SSE3)."""
    return [QEMU, "-cpu", cpu, *command]


def has_sanitizers(program):
    """Whether the program carries AddressSanitizer, whose shadow memory
    qemu's user mode cannot reserve."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()
