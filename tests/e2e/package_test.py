"""The release archive of the build named on the command line holds all that
a run needs: packed by cpack, unpacked into an empty folder, the program in
it runs on the sample it ships with, as a user without a display would run
it (Wine for the Windows archives)."""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

import harness


class ReleaseArchive(unittest.TestCase):
    TARGET = None
    BUILD = None
    CPACK = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="simdgray-package-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def pack(self):
        out = os.path.join(self.dir, "out")
        subprocess.run([self.CPACK, "--config", os.path.join(self.BUILD, "CPackConfig.cmake"), "-B", out],
                       cwd=self.BUILD, check=True, capture_output=True, timeout=300)
        archives = glob.glob(os.path.join(out, "simdgray-*.zip")) + glob.glob(os.path.join(out, "simdgray-*.tar.gz"))
        self.assertEqual(len(archives), 1, archives)
        return archives[0]

    def test_unpacked_archive_runs_on_its_sample(self):
        archive = self.pack()
        system = {"linux": "linux-x86_64", "win32": "win32", "win64": "win64"}[self.TARGET.name]
        self.assertRegex(os.path.basename(archive), r"^simdgray-\d+\.\d+\.\d+-" + re.escape(system)
                         + (r"\.zip$" if self.TARGET.windows else r"\.tar\.gz$"))
        unpacked = os.path.join(self.dir, "unpacked")
        if archive.endswith(".zip"):
            with zipfile.ZipFile(archive) as z:
                z.extractall(unpacked)
        else:
            with tarfile.open(archive) as t:
                t.extractall(unpacked)
        (top,) = os.listdir(unpacked)
        top = os.path.join(unpacked, top)
        if self.TARGET.windows:
            program, sample, readme = "simdgray.exe", "samples/pattern.bmp", "README.md"
        else:
            program, sample, readme = "bin/simdgray", "share/simdgray/samples/pattern.bmp", "share/doc/simdgray/README.md"
        self.assertTrue(os.path.isfile(os.path.join(top, readme)))
        if not self.TARGET.windows:
            # zipfile drops the execute bit; tar keeps it, and must.
            self.assertTrue(os.access(os.path.join(top, program), os.X_OK))

        packed = harness.Target(self.TARGET.name, os.path.join(top, program), self.TARGET.runner)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        result = packed.run(os.path.join(top, sample), cwd=self.dir, env=env)
        newline = b"\r\n" if packed.windows else b"\n"
        self.assertRegex(result.stdout, b"\\A" + re.escape(packed.text(
            harness.NAME_LINE.format("pattern.bmp"), harness.SIZE_LINE.format(320, 240)))
            + b"counter= [0-9]+" + newline + b"\\Z")
        self.assertEqual(result.stderr, packed.text(harness.NO_WINDOW))
        self.assertEqual(result.returncode, harness.FAILURE_STATUS)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cpack", required=True)
    args, rest = parser.parse_known_args()
    ReleaseArchive.BUILD, ReleaseArchive.CPACK = args.build, args.cpack
    sys.argv = [sys.argv[0]] + rest
    harness.main(ReleaseArchive)
