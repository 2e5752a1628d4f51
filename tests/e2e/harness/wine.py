"""A Wine prefix and server of a test's own. One Wine server puts all of its
programs on one desktop, whose X display is that of the first program that
needs it; a run of another test without a display, or on a display that has
gone, would leave the windows of this one nowhere to show."""

import os
import re
import shutil
import subprocess
import tempfile

__all__ = ["WINE_HOST_LINE", "PrivateWinePrefix", "windowed_env"]

# Wine's file dialog asks for the label of every drive, and Wine reports on
# the host's standard error that it may not read the device behind Z:.
WINE_HOST_LINE = re.compile(rb"^wine: [^\n]*\n", re.M)


class PrivateWinePrefix:
    """A prefix that shares drive C with the project's prefix and starts from
    a copy of its registry. `env(base)` is base with the prefix chosen for
    scripts/wine-run. On leaving, the prefix's server and every program of
    it end, and the prefix is removed."""

    def __init__(self, target):
        self.target = target
        self.path = None

    def __enter__(self):
        shared = self.target.wine_prefix()
        if not os.path.exists(os.path.join(shared, "system.reg")):
            subprocess.run([self.target.runner, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
        self.path = tempfile.mkdtemp(prefix="simdgray-wine-")
        for name in [".update-timestamp", "system.reg", "user.reg", "userdef.reg"]:
            shutil.copy(os.path.join(shared, name), self.path)
        os.symlink(os.path.join(shared, "drive_c"), os.path.join(self.path, "drive_c"))
        os.mkdir(os.path.join(self.path, "dosdevices"))
        os.symlink("../drive_c", os.path.join(self.path, "dosdevices", "c:"))
        os.symlink("/", os.path.join(self.path, "dosdevices", "z:"))
        return self

    def env(self, base):
        return dict(base, SIMDGRAY_WINEPREFIX=self.path)

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=self.path),
                       capture_output=True, timeout=60)
        shutil.rmtree(self.path, True)
        return False


def windowed_env(enter, target, env):
    """env for runs that open a window on env's display: for a Windows build,
    with a Wine prefix of their own, so that its desktop is made there.
    `enter` takes the prefix for as long as it is needed (a test's
    enterContext or its class's enterClassContext)."""
    if not target.windows:
        return env
    return enter(PrivateWinePrefix(target)).env(env)
