"""What a run leaves behind: the processes of its session once it has
ended."""

import os

__all__ = ["session_processes"]


def session_processes(session):
    """The processes still running in the session (a Program's runs in one
    of its own, whose id is the run's process id), as (pid, command line)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                # The fields after the command's name, which is in brackets
                # and may hold anything.
                fields = f.read().rsplit(b")", 1)[1].split()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").strip()
        except OSError:
            continue
        # A zombie has ended, and waits only for its parent to see it.
        if fields[0] != b"Z" and int(fields[3]) == session:
            found.append((int(entry), command))
    return found
