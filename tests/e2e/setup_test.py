"""The sample's set-up as a new user meets it: scripts/run-sample in a new
Debian 12 root (debootstrap's minbase, scripts/debian-root's) without a
display, as root, ends with status 0 and the picture of the window, and
installs what the sample list of scripts/setup names and nothing of the
tests' own: no package of the tests' list, no Wine, no MinGW, no i386. The
root is a copy of build/roots/bookworm, made anew for each run; --program is
where run-sample builds the program inside it."""

import os
import re
import subprocess

from PIL import Image

import harness

SETUP = os.path.join(harness.REPO, "scripts", "setup")
SOURCE = "/root/simdgray-src"


def package_list(name):
    """One of scripts/setup's lists, without architecture qualifiers."""
    names = subprocess.run(["bash", SETUP, "list", name], capture_output=True, text=True, check=True).stdout
    return {line.split(":")[0] for line in names.split()}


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
