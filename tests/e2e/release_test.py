"""The release of scripts/package where users run it: the Linux tarball
unpacked in minimal Debian 11 and 12 roots, which hold no X library, and the
Debian package installed by apt in a Debian 12 root, each run without a
display, and the window of the tarball's program in each root;
the C library the program needs, measured from its symbols, as the
documents give it and as the oldest root has it, and no symbols; the package's
fields and its installed README; lintian; the checksums. The roots
are scripts/debian-root's (scripts/test-release makes them); --program is
where the package installs the program."""

import glob
import os
import re
import shutil
import subprocess
import tarfile

import harness

# The documents that give the C library the program needs.
GLIBC_DOCUMENTS = ["README.md", "packaging/simdgray.1", "packaging/README-linux"]

# Minimal roots (debootstrap's minbase), the tarball unpacked in each;
# oldest first.
ROOTS = [
    # name, what it is
    ("bullseye", "Debian 11"),
    ("bookworm", "Debian 12"),
]

# The root of the oldest Debian release the mirror serves.
OLDEST_ROOT = ROOTS[0]


def version_numbers(text):
    """A dotted version as a tuple of numbers, to compare."""
    return tuple(int(n) for n in text.split("."))


def dynamic_symbols(program):
    """The program's dynamic symbols, as objdump -T lists them."""
    return subprocess.run(["objdump", "-T", program], capture_output=True, check=True, text=True).stdout


def needed_glibc(symbols):
    """The newest GLIBC_ version among these dynamic symbols."""
    return max(version_numbers(v) for v in re.findall(r"\bGLIBC_([0-9.]+)\b", symbols))


def documented_glibc():
    """The C library version the documents say the program needs: one for all."""
    found = set()
    for path in GLIBC_DOCUMENTS:
        with open(os.path.join(harness.REPO, path), encoding="utf-8") as f:
            found.update(re.findall(r"GNU C library ([0-9.]+) or later", f.read()))
    (version,) = found
    return version_numbers(version)


class Release(harness.Case):
    def package(self, pattern):
        (found,) = glob.glob(os.path.join(self.options.packages, pattern))
        return found

    def checked_in_root(self, root, *command):
        result = harness.in_root(root, *command)
        self.assertEqual(result.returncode, 0, "%s in %s: %s" % (command, root, result.stdout + result.stderr))
        return result.stdout.decode()

    def unpacked_in(self, root):
        """The tarball unpacked in the root's /tmp, removed at the test's end;
        its folder as the root sees it."""
        inside = "/tmp/simdgray-release-test"
        here = os.path.join(self.options.roots, root) + inside
        shutil.rmtree(here, ignore_errors=True)
        self.addCleanup(shutil.rmtree, here, True)
        with tarfile.open(self.package("simdgray-*-linux-x86_64.tar.gz")) as t:
            t.extractall(here)
        (top,) = os.listdir(here)
        return inside + "/" + top

    def test_unpacked_tarball_runs_in_each_root(self):
        # Without a display the measurement runs all the same; only the
        # window fails. The program says the version the tarball is named for.
        (version,) = re.findall(r"simdgray-([0-9.]+)-linux", os.path.basename(
            self.package("simdgray-*-linux-x86_64.tar.gz")))
        for root, what in ROOTS:
            with self.subTest(what):
                top = self.unpacked_in(root)
                result = harness.in_root(root, top + "/simdgray", top + "/samples/pattern.bmp")
                self.assert_run(result, *harness.unshown_run("pattern.bmp", 320, 240))
                self.assert_run(harness.in_root(root, top + "/simdgray", "--version"),
                                [harness.version_line(version)], "", 0)

    def test_unpacked_tarball_shows_its_window_in_each_root_without_x_libraries(self):
        # The program speaks to a display of the host itself, through its
        # abstract socket, which the root shares; the root has no X library
        # for it to load, nor does the running window map one. Closing the
        # window ends the run as on any desktop.
        for root, what in ROOTS:
            with self.subTest(what):
                libraries = self.checked_in_root(root, "sh", "-c", "ls /lib/*/ /usr/lib/*/")
                self.assertNotRegex(libraries, harness.X_LIBRARY)
                display = self.enterContext(harness.VirtualDisplay())
                top = self.unpacked_in(root)
                program = self.start([harness.DEBIAN_ROOT, "run", root, "env", "DISPLAY=" + display.env["DISPLAY"],
                                      top + "/simdgray", top + "/samples/pattern.bmp"], display.env)
                window = self.window_of(program)
                mapped = harness.mapped_files(harness.program_in_session(program.process.pid, "simdgray"))
                self.assertFalse([path for path in mapped if harness.X_LIBRARY.search(path)], mapped)
                harness.request_close(display.env, window)
                self.assert_run(program.result(), *harness.shown_run("pattern.bmp", 320, 240))

    def tarball_program(self):
        """The tarball's program, unpacked here."""
        with tarfile.open(self.package("simdgray-*-linux-x86_64.tar.gz")) as t:
            (member,) = [m for m in t.getmembers() if m.name.endswith("/simdgray")]
            member.name = "simdgray"
            t.extract(member, self.path("tar"))
        return os.path.join(self.path("tar"), "simdgray")

    def test_oldest_root_has_the_c_library_the_program_needs(self):
        root, what = OLDEST_ROOT
        needed = needed_glibc(dynamic_symbols(self.tarball_program()))
        (has,) = re.findall(r"^glibc ([0-9.]+)$", self.checked_in_root(root, "getconf", "GNU_LIBC_VERSION"),
                            re.MULTILINE)
        has = version_numbers(has)
        print("the tarball's program needs glibc %s; %s, the oldest root, has %s" % (
            ".".join(map(str, needed)), what, ".".join(map(str, has))))
        self.assertLessEqual(needed, has)

    def test_program_is_stripped_and_needs_only_the_documented_glibc_and_no_cxx_runtime(self):
        extracted = self.path("deb")
        subprocess.run(["dpkg-deb", "-x", self.package("simdgray_*_amd64.deb"), extracted], check=True)
        programs = [("tarball", self.tarball_program()),
                    ("package", os.path.join(extracted, "usr", "bin", "simdgray"))]
        documented = documented_glibc()
        for name, program in programs:
            with self.subTest(name):
                symbols = dynamic_symbols(program)
                self.assertEqual(needed_glibc(symbols), documented)
                self.assertNotRegex(symbols, r"GLIBCXX_|CXXABI_")
                with open(program, "rb") as f:
                    self.assert_stripped(f.read())

    def test_package_installs_with_apt_and_runs(self):
        # A copy of the Debian 12 root with man-db, so that every run starts
        # without the package.
        root = "bookworm-man.test"
        copy = harness.root_copy(self, self.options.roots, "bookworm-man", root)
        deb = self.package("simdgray_*_amd64.deb")
        shutil.copy(deb, os.path.join(copy, "tmp"))
        self.checked_in_root(root, "apt-get", "update", "-q")
        self.checked_in_root(root, "sh", "-c", "cd /tmp && apt-get install -y -q ./" + os.path.basename(deb))
        # Nothing but the C library comes with it: no X library for the window.
        self.assertNotEqual(harness.in_root(root, "dpkg-query", "-W", "-f=${Status}", "libxcb1").stdout,
                            b"install ok installed")
        # The installed README is true where it is: the command it gives
        # runs the installed sample, and the licence it names is there.
        with open(os.path.join(copy, "usr/share/doc/simdgray/README"), encoding="utf-8") as f:
            readme = f.read()
        (command,) = re.findall(r"^    (simdgray .*)$", readme, re.MULTILINE)
        self.assertNotIn("./simdgray", readme)
        (licence,) = re.findall(r"see (/\S+)\.$", readme, re.MULTILINE)
        self.assertTrue(os.path.isfile(copy + licence), licence)
        result = harness.in_root(root, *command.split())
        self.assert_run(result, *harness.unshown_run("pattern.bmp", 320, 240))
        self.assertEqual(self.checked_in_root(root, "man", "-w", "simdgray"),
                         "/usr/share/man/man1/simdgray.1.gz\n")
        for name in ["README", "copyright", "changelog.gz"]:
            self.assertTrue(os.path.isfile(os.path.join(copy, "usr/share/doc/simdgray", name)), name)

    def test_package_suggests_the_dialog_and_recommends_nothing(self):
        # zenity is the Open dialog on an X display; without it the terminal
        # asks. The window needs an X display alone.
        fields = subprocess.run(["dpkg-deb", "-f", self.package("simdgray_*_amd64.deb"), "Suggests", "Recommends"],
                                capture_output=True, text=True, check=True).stdout
        self.assertEqual(fields.strip(), "Suggests: zenity")

    def test_lintian_finds_no_error_or_warning(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", self.package("simdgray_*_amd64.deb")],
                                capture_output=True, text=True, timeout=300)
        print(result.stdout, end="")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_checksums_list_every_archive_and_verify(self):
        packages = self.options.packages
        names = sorted(name for name in os.listdir(packages) if name != "SHA256SUMS")
        self.assertEqual([re.sub(r"[0-9]+\.[0-9]+\.[0-9]+", "V", name) for name in names],
                         sorted(["simdgray_V_amd64.deb"]
                                + ["simdgray-V-%s.%s" % (row.archive_system, "zip" if row.windows else "tar.gz")
                                   for row in harness.TARGETS.values()]))
        with open(os.path.join(packages, "SHA256SUMS")) as f:
            self.assertEqual(sorted(line.split()[1] for line in f), names)
        result = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=packages, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    harness.main("--packages", "--roots")
