"""The release archive of the build named on the command line holds all that
a run needs: packed by cpack, unpacked into an empty folder, the program in
it runs on the sample it ships with, by the command of the archive's own
README, as a user without a display would run it (Wine for the Windows
archives); the licence comes with it."""

import glob
import os
import re
import subprocess
import tarfile
import zipfile

import harness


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

    def test_unpacked_archive_runs_on_its_sample(self):
        archive = self.pack()
        self.assertRegex(os.path.basename(archive), r"^simdgray-\d+\.\d+\.\d+-" + re.escape(self.target.row.archive_system)
                         + (r"\.zip$" if self.target.windows else r"\.tar\.gz$"))
        unpacked = self.path("unpacked")
        if archive.endswith(".zip"):
            with zipfile.ZipFile(archive) as z:
                z.extractall(unpacked)
        else:
            with tarfile.open(archive) as t:
                t.extractall(unpacked)
        (top,) = os.listdir(unpacked)
        top = os.path.join(unpacked, top)
        if self.target.windows:
            program, readme, licence, command = "simdgray.exe", "README.txt", "LICENSE.txt", "simdgray.exe"
        else:
            program, readme, licence, command = "simdgray", "README", "LICENSE", "./simdgray"
        with open(os.path.join(top, licence), "rb") as f, open(os.path.join(harness.REPO, "LICENSE"), "rb") as source:
            self.assertEqual(f.read(), source.read())
        # The README is the unpacked folder's own: the command it gives runs
        # the sample from there.
        sample = "samples\\pattern.bmp" if self.target.windows else "samples/pattern.bmp"
        with open(os.path.join(top, readme), encoding="utf-8") as f:
            self.assertIn("\n    %s %s\n" % (command, sample), f.read())
        if not self.target.windows:
            # zipfile drops the execute bit; tar keeps it, and must.
            self.assertTrue(os.access(os.path.join(top, program), os.X_OK))

        packed = harness.Target(self.target.name, os.path.join(top, program), self.target.runner)
        result = packed.run(sample, cwd=top, env=harness.without_display())
        self.assert_run(result, *harness.unshown_run("pattern.bmp", 320, 240))


if __name__ == "__main__":
    harness.main("--build", "--cpack", "--configuration")
