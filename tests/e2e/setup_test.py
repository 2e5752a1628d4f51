"""The set-up as a new user meets it. The release list of scripts/setup
(what scripts/package installs) resolves, on a machine that has nothing
yet, to no Wine and nothing of another architecture, and holds all that the
Windows archives are built and packed with and the commands that make the
Debian root of the Linux ones. An ordinary user without sudo, for whom a
package is missing, gets one line that says so and a failure status, and
nothing changes. With --roots (scripts/test-release): the sample's set-up,
scripts/run-sample in a new
Debian 12 root (debootstrap's minbase, scripts/debian-root's) without a
display, as root, ends with status 0 and the picture of the window, and
installs what the sample list of scripts/setup names and nothing of the
tests' own: no package of the tests' list, no Wine, no MinGW, no i386. The
root is a copy of build/roots/bookworm, made anew for each run; --program is
where run-sample builds the program inside it."""

import os
import re
import shutil
import subprocess
import tempfile

from PIL import Image

import harness

SETUP = os.path.join(harness.REPO, "scripts", "setup")
SOURCE = "/root/simdgray-src"


def listed(name):
    """One of scripts/setup's lists, as it names them."""
    return subprocess.run(["bash", SETUP, "list", name], capture_output=True, text=True, check=True).stdout.split()


def package_list(name):
    """One of scripts/setup's lists, without architecture qualifiers."""
    return {line.split(":")[0] for line in listed(name)}


def to_install(packages):
    """What apt would install for these packages on a machine with none
    installed, each as (name, architecture): nothing is installed."""
    with tempfile.NamedTemporaryFile() as nothing_installed:
        plan = subprocess.run(["apt-get", "-s", "-o", "Dir::State::status=" + nothing_installed.name, "install",
                               "--no-install-recommends", *packages], capture_output=True, text=True, check=True)
    return re.findall(r"^Inst ([^\s:]+)\S* \(\S+ \S+ \[(\w+)\]\)", plan.stdout, re.MULTILINE)


def installed_packages():
    """The packages installed here, each as (name, architecture, whether every
    Debian system has it: debootstrap's minbase does)."""
    listed = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status} ${Package} ${Architecture} ${Priority} "
                             "${Essential}\n"], capture_output=True, text=True, check=True).stdout.splitlines()
    return [(name, architecture, priority == "required" or essential == "yes")
            for status, name, architecture, priority, essential in map(str.split, listed) if status == "installed"]


def files_of(packages):
    """The real paths of the files of these packages, (name, architecture)
    each, that are installed here, and of the base system's."""
    installed = installed_packages()
    chosen = [(name, architecture) for name, architecture, base in installed
              if (name, architecture) in packages or base and architecture in ("amd64", "all")]
    listed = subprocess.run(["dpkg-query", "-L", *sorted("%s:%s" % package for package in chosen)],
                            capture_output=True, text=True, check=True)
    return {os.path.realpath(line) for line in listed.stdout.splitlines() if line.startswith("/")}


# The commands scripts/package and scripts/debian-root run here for the
# Linux archives, which are built inside the Debian 11 root they make.
LINUX_RELEASE_COMMANDS = ["bash", "python3", "debootstrap", "curl", "unshare", "chroot", "tar", "cp", "sha256sum"]


class ReleaseList(harness.Case):
    def test_release_list_has_no_wine_and_no_other_architecture(self):
        plan = to_install(listed("release"))
        print("scripts/setup release installs %d packages on a machine without any" % len(plan))
        self.assertEqual([name for name, _ in plan if "wine" in name], [])
        self.assertEqual(sorted({architecture for _, architecture in plan} - {"amd64", "all"}), [])

    def test_release_list_builds_and_packs_the_windows_archives(self):
        # Only the commands of the list's packages, of what they pull in and
        # of the base system are on the PATH.
        files = files_of(set(to_install(listed("release"))))
        commands = harness.command_folder(self.path("commands"), lambda path, real: real in files or path in files)
        env = {"PATH": commands, "HOME": self.dir, "LANG": "C.UTF-8"}
        for command in LINUX_RELEASE_COMMANDS:
            with self.subTest(command=command):
                self.assertTrue(os.path.lexists(os.path.join(commands, command)))
        for name, row in harness.TARGETS.items():
            if not row.windows:
                continue
            with self.subTest(name):
                build = self.path(name)
                for step in (["cmake", "--preset", row.release, "-B", build],
                             ["cmake", "--build", build, "-j4"],
                             ["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", build]):
                    done = subprocess.run(step, cwd=harness.REPO, env=env, capture_output=True, text=True,
                                          timeout=600)
                    self.assertEqual(done.returncode, 0, "%s: %s" % (step, done.stdout + done.stderr))
                self.assertRegex(" ".join(os.listdir(build)), r"\bsimdgray-[0-9.]+-%s\.zip\b" % row.archive_system)


# Each purpose of scripts/setup, as an ordinary user runs it.
PURPOSES = [
    # arguments, what it is for
    (["sample"], "scripts/run-sample"),
    (["release"], "scripts/package"),
    ([], "scripts/test"),
]


class WithoutSudo(harness.Case):
    def test_one_line_and_failure_when_root_is_needed_and_sudo_missing(self):
        # A dpkg-query that finds no package installed, the system's other
        # commands but sudo, and (when the test runs as root) the user nobody.
        folder = self.temp_dir()
        os.chmod(folder, 0o755)
        stand_ins = os.path.join(folder, "stand-ins")
        os.makedirs(stand_ins)
        harness.install_stand_in(stand_ins, "dpkg-query", "exit 1", interpreter="/bin/sh")
        commands = harness.command_folder(os.path.join(folder, "commands"), lambda path, real: os.path.basename(path)
                                          != "sudo")
        user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if os.getuid() == 0 else []
        # A copy that user may read wherever the repository is.
        setup = shutil.copy(SETUP, folder)
        env = {"PATH": stand_ins + os.pathsep + commands, "HOME": "/nonexistent", "LANG": "C.UTF-8"}
        for arguments, what in PURPOSES:
            with self.subTest(what):
                result = subprocess.run(user + ["bash", setup, *arguments], env=env, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=60)
                self.assert_run(result, [], "setup: installing needs root, and sudo is not installed: run %s as root\n"
                                % setup, 1)


class SampleSetUp(harness.Case):
    def in_root(self, *command, timeout=600):
        return harness.in_root(self.root, *command, timeout=timeout)

    def installed(self):
        """Each package of the root as name:architecture."""
        listed = self.in_root("dpkg-query", "-W", "-f=${db:Status-Status} ${Package}:${Architecture}\\n")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        return {line.split()[1] for line in listed.stdout.decode().splitlines() if line.startswith("installed ")}

    def setUp(self):
        super().setUp()
        if not self.options.roots:
            self.skipTest("the sample's set-up is tried in the Debian roots of scripts/test-release")
        self.root = "bookworm-sample.test"
        copy = harness.root_copy(self, self.options.roots, "bookworm", self.root)
        # The source as a clone has it: no build folder of this machine's.
        source = copy + SOURCE
        os.makedirs(source)
        subprocess.run("tar -C %s --exclude=./build --exclude=./.git -cf - . | tar -C %s -xf -" % (
            harness.REPO, source), shell=True, check=True)
        self.copy = copy

    def test_run_sample_installs_the_sample_list_alone_and_shows_the_picture(self):
        before = self.installed()
        result = self.in_root("bash", SOURCE + "/scripts/run-sample", timeout=3600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # After the set-up's and the build's lines, the run's own, then the
        # script's line that names the picture.
        run = result.stdout[result.stdout.find(self.target.text(harness.NAME_LINE.format("pattern.bmp"))):]
        self.assert_output(run, *harness.run_lines("pattern.bmp", 320, 240, shown=True),
                           re.compile(b"\n[^\n]*build/sample-window.png[^\n]*\n"))
        with Image.open(self.copy + SOURCE + "/build/sample-window.png") as picture:
            self.assertEqual((picture.format, picture.size), ("PNG", (320, 240)))

        after = self.installed()
        new = after - before
        names = {package.split(":")[0] for package in new}
        print("run-sample installed %d packages in a new Debian 12 root" % len(new))
        self.assertLessEqual(package_list("sample"), {p.split(":")[0] for p in after})
        self.assertEqual(sorted(names & package_list("tests")), [])
        self.assertEqual(sorted(p for p in new if re.search(r"wine|mingw|:i386$", p)), [])
        foreign = self.in_root("dpkg", "--print-foreign-architectures")
        self.assertEqual(foreign.stdout, b"")


if __name__ == "__main__":
    harness.main("--roots")
