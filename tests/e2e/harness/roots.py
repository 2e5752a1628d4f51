"""Minimal Debian roots (debootstrap's minbase, made by scripts/debian-root
under build/roots), the commands run in them and the copies a test makes of
one so that it starts from the root as it was made."""

import os
import shutil
import subprocess

from .target import REPO

__all__ = ["DEBIAN_ROOT", "in_root", "root_copy"]

DEBIAN_ROOT = os.path.join(REPO, "scripts", "debian-root")


def in_root(root, *command, timeout=600):
    """command run to its end in the root of that name, with no display and
    no terminal: a CompletedProcess of its bytes."""
    return subprocess.run([DEBIAN_ROOT, "run", root] + list(command), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout)


def root_copy(case, roots, source, name):
    """A fresh copy named name of the root source, both in the folder roots,
    removed at the case's end; gives the copy's path."""
    copy = os.path.join(roots, name)
    shutil.rmtree(copy, ignore_errors=True)
    case.addCleanup(shutil.rmtree, copy, True)
    subprocess.run(["cp", "-a", os.path.join(roots, source), copy], check=True)
    return copy
