"""The release archive of the build named on the command line holds all that
a run needs: packed by cpack, unpacked into an empty folder, the program in
it runs on the sample it ships with, by the command of the archive's own
README, as a user without a display would run it (Wine for the Windows
archives); the licence comes with it, the program is stripped, and the
Windows archives' texts are as Windows's Notepad reads them."""

import glob
import os
import re
import shutil
import subprocess
import tarfile
import zipfile

import harness


# What begins a text of the Windows archives: UTF-8's byte-order mark.
WINDOWS_TEXT_START = b"\xef\xbb\xbf"

# The program as the unpacked folder's README runs it, on Windows and not.
PROGRAM_HERE = {True: ".\\simdgray.exe", False: "./simdgray"}


class ReleaseArchive(harness.Case):
    def pack(self):
        build = self.options.build
        out = self.path("out")
        # -C names the configuration to pack, which a multi-configuration
        # build (Visual Studio) needs.
        subprocess.run([self.options.cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out,
                        "-C", self.options.configuration], cwd=build, check=True, capture_output=True, timeout=300)
        archives = glob.glob(os.path.join(out, "simdgray-*.zip")) + glob.glob(os.path.join(out, "simdgray-*.tar.gz"))
        self.assertEqual(len(archives), 1, archives)
        return archives[0]

    @staticmethod
    def read_unpacked(top, name):
        with open(os.path.join(top, name), "rb") as f:
            return f.read()

    def unpacked(self):
        """The archive, packed and unpacked into an empty folder: its name and
        its one top folder."""
        archive = self.pack()
        unpacked = self.path("unpacked")
        if archive.endswith(".zip"):
            with zipfile.ZipFile(archive) as z:
                z.extractall(unpacked)
        else:
            with tarfile.open(archive) as t:
                t.extractall(unpacked)
        (top,) = os.listdir(unpacked)
        return archive, os.path.join(unpacked, top)

    def readme_text(self, top):
        """The unpacked README, as a text (a Windows one without its byte-order
        mark and CR LF line ends)."""
        if self.target.windows:
            text = self.read_unpacked(top, "README.txt")
            return text[len(WINDOWS_TEXT_START):].replace(b"\r\n", b"\n").decode("utf-8")
        return self.read_unpacked(top, "README").decode("utf-8")

    def test_unpacked_archive_runs_on_its_sample(self):
        archive, top = self.unpacked()
        self.assertRegex(os.path.basename(archive), r"^simdgray-\d+\.\d+\.\d+-" + re.escape(self.target.row.archive_system)
                         + (r"\.zip$" if self.target.windows else r"\.tar\.gz$"))
        command = PROGRAM_HERE[self.target.windows]
        if self.target.windows:
            program, readme, licence = "simdgray.exe", "README.txt", "LICENSE.txt"
        else:
            program, readme, licence = "simdgray", "README", "LICENSE"
        # Windows's Notepad reads its texts as lines, in UTF-8, only with CR
        # LF line ends and a byte-order mark.
        with open(os.path.join(harness.REPO, "LICENSE"), "rb") as source:
            expected = source.read()
        if self.target.windows:
            expected = WINDOWS_TEXT_START + expected.replace(b"\n", b"\r\n")
        self.assertEqual(self.read_unpacked(top, licence), expected)
        text = self.read_unpacked(top, readme)
        if self.target.windows:
            self.assertTrue(text.startswith(WINDOWS_TEXT_START))
            self.assertNotRegex(text, b"[^\r]\n")
            text = text[len(WINDOWS_TEXT_START):].replace(b"\r\n", b"\n")
            # A user who unpacked the wrong one reads which Windows each is for.
            bits = 32 if self.target.row.x86_32 else 64
            self.assertIn("This is the %d-bit program, from %s." % (bits, os.path.basename(archive)),
                          text.decode("utf-8"))
        # The README is the unpacked folder's own: the command it gives runs
        # the sample from there.
        sample = "samples\\pattern.bmp" if self.target.windows else "samples/pattern.bmp"
        self.assertIn("\n    %s %s\n" % (command, sample), text.decode("utf-8"))
        self.assert_stripped(self.read_unpacked(top, program))
        if not self.target.windows:
            # zipfile drops the execute bit; tar keeps it, and must.
            self.assertTrue(os.access(os.path.join(top, program), os.X_OK))

        packed = harness.Target(self.target.name, os.path.join(top, program), self.target.runner)
        result = packed.run(sample, cwd=top, env=harness.without_display())
        self.assert_run(result, *harness.unshown_run("pattern.bmp", 320, 240))

    def test_readme_runs_the_program_by_its_path_in_the_folder(self):
        # The program is on no PATH, and PowerShell runs nothing of the
        # current folder by its name alone; .\ works in Command Prompt too.
        # Under Wine (a Unix shell) wineconsole finds it by its name.
        _, top = self.unpacked()
        runs = re.findall(r"((?:wineconsole )?[^\s(]*?)(?<![\w-])simdgray(?:\.exe)? [^\s()]*\.bmp",
                          self.readme_text(top))
        self.assertIn(PROGRAM_HERE[self.target.windows][:2], runs)
        self.assertEqual(sorted(set(runs) - {PROGRAM_HERE[self.target.windows][:2], "wineconsole "}), [])

    def test_tarball_shows_its_manual_page(self):
        # --help and the README send the reader to the manual page, which the
        # tarball holds and the README's command shows from the folder.
        self.linux_only("the Windows archives have README.txt alone")
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        _, top = self.unpacked()
        (command,) = re.findall(r"\b(man \./\S+?)\.? in this folder", self.readme_text(top))
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="200")
        shown = subprocess.run(command.split(), cwd=top, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertRegex(shown.stdout, r"\nNAME\n +simdgray - ")
        # Its own first run is the folder's, as the README's.
        self.assertRegex(shown.stdout, r"\n {14}\./simdgray samples/pattern\.bmp\n")


if __name__ == "__main__":
    harness.main("--build", "--cpack", "--configuration")
