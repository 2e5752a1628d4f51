"""A Wine prefix and server of a test's own. One Wine server puts all of its
programs on one desktop, whose X display is that of the first program that
needs it; a run of another test without a display, or on a display that has
gone, would leave the windows of this one nowhere to show."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from .processes import prefix_processes

__all__ = ["WINE_HOST_LINE", "ENGLISH_LOCALE", "PrivateWinePrefix", "windowed_env", "locale_env", "launcher_failed"]

# Wine's file dialog asks for the label of every drive, and Wine reports on
# the host's standard error that it may not read the device behind Z:.
WINE_HOST_LINE = re.compile(rb"^wine: [^\n]*\n", re.M)

# What Wine's launcher (start.exe) writes on standard output, in the locale's
# language, when it could not start the program at all: its message, then
# "ShellExecuteEx failed: " and the reason ("ShellExecuteEx が失敗: 内部エラー"
# in Japanese), sometimes with an empty line after it; it then ends with
# status 1.
_LAUNCHER_FAILURE = re.compile(rb"\A(?:[^\n]*\n)?ShellExecuteEx [^\n]*(?:\r?\n)*\Z")


def launcher_failed(status, stdout, stderr):
    """Whether an ended run under Wine is one that Wine's launcher failed to
    start: the program never ran, for it writes nothing of the launcher's,
    never ends with 1, and would have written before its end; so that it
    may be started once more. Any other end is the program's."""
    return (status == 1 and _LAUNCHER_FAILURE.match(stdout) is not None
            and WINE_HOST_LINE.sub(b"", stderr) == b"")


# A locale whose ANSI and console code page is 1252, as on an English
# Windows, where the program's Shift_JIS bytes would be misread.
ENGLISH_LOCALE = "en_US.UTF-8"


def _shared_prefix(target, locale):
    """The project's prefix for runs under locale (scripts/wine-run's own
    when None), made on first use: a Wine prefix takes its code pages from
    the locale it is made and started in."""
    shared = target.wine_prefix()
    return shared if locale is None else shared + "-" + locale


def _prefix_env(base, prefix, locale):
    env = dict(base, SIMDGRAY_WINEPREFIX=prefix)
    if locale is not None:
        env["SIMDGRAY_WINE_LOCALE"] = locale
    return env


def locale_env(target, base, locale):
    """base with Wine runs in the locale's own shared prefix (made here on
    first use), for runs that open no window."""
    prefix = _shared_prefix(target, locale)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run([target.runner, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                       env=_prefix_env(os.environ, prefix, locale), capture_output=True, timeout=300)
    return _prefix_env(base, prefix, locale)


class PrivateWinePrefix:
    """A prefix that shares drive C with the project's prefix (that of the
    locale, when one is named) and starts from a copy of its registry, with
    the display at that many pixels per inch when given. `env(base)` is base
    with the prefix and locale chosen for scripts/wine-run. On leaving, the
    prefix's server and every program of it end, and the prefix is
    removed."""

    def __init__(self, target, locale=None, pixels_per_inch=None):
        self.target = target
        self.locale = locale
        self.pixels_per_inch = pixels_per_inch
        self.path = None
        self.keeper = None

    def __enter__(self):
        shared = locale_env(self.target, {}, self.locale)["SIMDGRAY_WINEPREFIX"]
        self.path = tempfile.mkdtemp(prefix="simdgray-wine-")
        for name in [".update-timestamp", "system.reg", "user.reg", "userdef.reg"]:
            shutil.copy(os.path.join(shared, name), self.path)
        os.symlink(os.path.join(shared, "drive_c"), os.path.join(self.path, "drive_c"))
        os.mkdir(os.path.join(self.path, "dosdevices"))
        os.symlink("../drive_c", os.path.join(self.path, "dosdevices", "c:"))
        os.symlink("/", os.path.join(self.path, "dosdevices", "z:"))
        if self.pixels_per_inch is not None:
            # What the display settings of Windows set, read when a program
            # starts. The server is ended after it, so that the desktop of
            # the prefix is made by the first program that has a display.
            subprocess.run([self.target.runner, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                            "/t", "REG_DWORD", "/d", str(self.pixels_per_inch), "/f"],
                           env=self.env(os.environ), stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120).check_returncode()
            self.end_server()
        return self

    def keep_session(self, env):
        """Keeps the prefix's Wine session up on env's display until the
        prefix is left, for runs that share it one after another. Otherwise,
        whenever a run ends and no other program of the prefix is left, the
        server ends the desktop process (explorer.exe) and the services, and
        the next run starts them anew, on a busy machine while they are still
        going down: a window made then may never be shown. The keeper is a
        program that only waits, with no streams of any run, so that what it
        starts holds none of their pipes; it makes the desktop on env's
        display before any run."""
        self.keeper = subprocess.Popen([self.target.runner, "cmd", "/c", "set /p unused="], env=self.env(env),
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
        deadline = time.monotonic() + 120
        while not any(name == "explorer.exe" for _, name in prefix_processes(self.path)):
            if self.keeper.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the Wine session of %s did not come up" % self.path)
            time.sleep(0.1)

    def end_server(self):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=self.path),
                       capture_output=True, timeout=60)

    def env(self, base):
        return _prefix_env(base, self.path, self.locale)

    def __exit__(self, *exc):
        if self.keeper is not None:
            self.keeper.stdin.close()
        self.end_server()
        if self.keeper is not None:
            self.keeper.wait(timeout=60)
        shutil.rmtree(self.path, True)
        return False


def windowed_env(enter, target, env, kept=False):
    """env for runs that open a window on env's display: for a Windows build,
    with a Wine prefix of their own, so that its desktop is made there.
    `enter` takes the prefix for as long as it is needed (a test's
    enterContext or its class's enterClassContext); kept keeps its session up
    for the runs that share it (PrivateWinePrefix.keep_session), on a display
    that answers."""
    if not target.windows:
        return env
    prefix = enter(PrivateWinePrefix(target))
    if kept:
        prefix.keep_session(env)
    return prefix.env(env)
