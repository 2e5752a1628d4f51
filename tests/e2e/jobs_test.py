"""What scripts/test starts ends with it: the release's tests, the runs that
make the English Wine prefix, the keepers of both prefixes and the fuzzer,
each with a process of its own session under it (as the harness starts the
program), whether every test passes, a configure or a build step fails, or
the script is stopped by SIGINT (Ctrl+C) or SIGTERM while a suite runs; and
it ends with the status of that end. The script runs in a copy of the
scripts beside stand-ins for CMake, CTest, Wine and the release's tests,
which record the processes they start."""

import os
import shutil
import signal
import subprocess
import time

import harness


def lasting_if(condition, begun="true"):
    """Shell lines: a job that lasts when condition holds (and, its children
    started, runs begun), else ends at once."""
    return ['echo $$ >>"$STARTED"',
            "if %s; then" % condition,
            '    setsid sleep 600 & echo $! >>"$STARTED"',
            '    sleep 600 & echo $! >>"$STARTED"',
            "    " + begun,
            "    wait",
            "fi"]


def asked(job):
    """A shell condition: the row asks that job to last."""
    return '{ echo " $LASTING " | grep -q " %s "; }' % job


# Stand-ins, by where the script finds them. A job that lasts holds a child
# in a session of its own and one in the job's group, as a test and the
# program it runs would. The release's tests, the English prefix's first
# run, the fuzzer and the linux suite last where their row asks, the keepers
# always; CMake fails the step its row names; the lasting linux suite tells
# when it has begun, and each suite which signals it ignores.
STAND_INS = {
    "scripts/test-release": lasting_if(asked("release")),
    "scripts/wine-run": lasting_if('{ [ -n "$SIMDGRAY_WINE_LOCALE" ] && [ "$*" = "cmd /c exit" ] && %s; } '
                                   '|| [ "$*" = "cmd /c set /p unused=" ]' % asked("english")),
    "bin/cmake": [
        'echo $$ >>"$STARTED"',
        'if [ "$1" = --preset ]; then mkdir -p "build/$2"; [ "$FAIL" = "configure $2" ] && exit 1; fi',
        '[ "$1 $2" = "--build --preset" ] && [ "$FAIL" = "build $3" ] && exit 1',
        "exit 0",
    ],
    "bin/ctest": [
        'grep ^SigIgn: /proc/$$/status >"$STARTED.$2.ignored"',
        *lasting_if('{ [ "$2" = linux ] && %s; } || { [ "$2" = linux-fuzz ] && %s; }' % (asked("suite"), asked("fuzz")),
                    begun='[ "$2" = linux ] && touch "$STARTED.suite"'),
    ],
    "bin/wineserver": ["exit 0"],
}

# The copied scripts that scripts/test reads, and the presets' table.
COPIED = ["scripts/test", "scripts/setup", "scripts/presets.py", "CMakePresets.json"]

CASES = [
    # name, the stand-ins' row, signal sent once the linux suite runs, exit status
    ("every test passes", {"LASTING": ""}, None, 0),
    ("a configure step fails", {"LASTING": "release", "FAIL": "configure win32"}, None, 1),
    ("a build step fails", {"LASTING": "release english", "FAIL": "build win64"}, None, 1),
    ("Ctrl+C while a suite runs", {"LASTING": "release fuzz suite"}, signal.SIGINT, 130),
    ("SIGTERM while a suite runs", {"LASTING": "release fuzz suite"}, signal.SIGTERM, 143),
]


class TestScriptJobs(harness.Case):
    def copy_of_the_scripts(self):
        top = self.temp_dir()
        for path in COPIED:
            os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
            shutil.copy(os.path.join(harness.REPO, path), os.path.join(top, path))
        for path, lines in STAND_INS.items():
            folder, name = os.path.split(os.path.join(top, path))
            os.makedirs(folder, exist_ok=True)
            harness.install_stand_in(folder, name, *lines, interpreter="/bin/sh")
        return top

    @staticmethod
    def started(record):
        """The processes the stand-ins recorded."""
        try:
            with open(record) as f:
                return [int(line) for line in f.read().split()]
        except FileNotFoundError:
            return []

    def start_script(self, stand_ins):
        """scripts/test started in a copy of the scripts, with the stand-ins'
        row; gives the script and the file of what the stand-ins started."""
        top = self.copy_of_the_scripts()
        record = os.path.join(top, "started")
        env = dict(os.environ, PATH=os.path.join(top, "bin") + os.pathsep + os.environ["PATH"],
                   SIMDGRAY_SET_UP="1", STARTED=record, **stand_ins)
        script = subprocess.Popen(["bash", os.path.join(top, "scripts", "test")], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        # Whatever a faulty script leaves, the test does not: the recorded
        # processes, and the script's session's group (the negative id).
        self.addCleanup(lambda: harness.end_processes(self.started(record) + [-script.pid]))
        return script, record

    def test_everything_started_ends_with_the_script(self):
        for name, stand_ins, stop, status in CASES:
            with self.subTest(name):
                script, record = self.start_script(stand_ins)
                if stop is not None:
                    deadline = time.monotonic() + 60
                    while not os.path.exists(record + ".suite") and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertTrue(os.path.exists(record + ".suite"), "the linux suite never began")
                    script.send_signal(stop)
                self.assertEqual(script.wait(timeout=60), status)
                started = self.started(record)
                # Each killed process has a moment to go.
                deadline = time.monotonic() + 10
                while harness.running(started) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(harness.running(started), [])

    def test_suites_take_ctrl_c_as_from_a_shell(self):
        # The tests of the program's own Ctrl+C and Ctrl+\ need the signals
        # as a shell gives them, not ignored as bash leaves its background jobs.
        script, record = self.start_script({"LASTING": ""})
        self.assertEqual(script.wait(timeout=60), 0)
        for suite in ["linux", "linux-fuzz"]:
            with self.subTest(suite), open("%s.%s.ignored" % (record, suite)) as f:
                ignored = int(f.read().split()[1], 16)
            self.assertEqual(ignored & (1 << signal.SIGINT - 1 | 1 << signal.SIGQUIT - 1), 0)


if __name__ == "__main__":
    harness.main()
