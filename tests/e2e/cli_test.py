"""The command-line run without a window: every message, every status, the
exact bytes on both streams, for the build named on the command line; the
options and what stays a path. The
runs get no X display, so a file that loads ends in the no-window error right
after its counter line (the window itself is display_test's). The table of
files is harness.FILE_CASES, which memcheck and the fuzzer take too."""

import os
import subprocess

import harness
from harness import make_bmp, unshown_run


class CommandLine(harness.Case):
    def test_files(self):
        self.assert_table_of_files(harness.FILE_CASES)

    def test_files_on_one_pipe(self):
        for name, data, *expected in harness.FILE_CASES:
            with self.subTest(name):
                self.write("f.bmp", data)
                self.assert_redirected_run("one pipe", *expected)

    def test_paths(self):
        self.assert_table_of_paths(harness.PATH_CASES)

    def test_failure_status_is_minus_one(self):
        self.windows_only("a POSIX status keeps only the low 8 bits, checked as 255 everywhere")
        # Wine hands a POSIX parent only the low byte; cmd sees the whole code.
        result = subprocess.run(self.target.host_command("cmd", "/c", self.target.program_windows_path()
                                 + " missing.bmp 2>nul & echo %errorlevel%"), cwd=self.dir,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(result.stdout.strip(), b"-1")

    def test_options(self):
        # Only the first argument is an option: after a path, or after --,
        # one is a path like any other.
        usage = harness.usage(self.target.windows)
        version = harness.version_line(self.options.project_version)
        cases = [
            ("--help", ["--help"], [usage], "", 0),
            ("-h", ["-h"], [usage], "", 0),
            ("--version", ["--version"], [version], "", 0),
            ("-V", ["-V"], [version], "", 0),
            ("--help before a file", ["--help", "f.bmp"], [usage], "", 0),
            ("--version before --help", ["--version", "--help"], [version], "", 0),
            ("--help after a file", ["f.bmp", "--help"], *unshown_run("f.bmp", 8, 2)),
            ("-- then a file named --help", ["--", "--help"], *unshown_run("--help", 8, 2)),
            ("-- then a file named -V that is missing", ["--", "-V"], *harness.refused(harness.OPEN_FAILED)),
            ("-- then a file", ["--", "f.bmp", "--version"], *unshown_run("f.bmp", 8, 2)),
            ("-- then a file beginning with -", ["--", "-x.bmp"], *unshown_run("-x.bmp", 8, 2)),
            ("- alone is a path", ["-"], *unshown_run("-", 8, 2)),
        ]
        # Refused by name even where a file has that name, before a file, and
        # whatever its characters.
        unknown = [["-v"], ["--hel"], ["-x"], ["--verbose"], ["-x.bmp"], ["---"], ["-v", "f.bmp"]]
        if not self.target.windows or self.target.ansi_code_page_is_932():
            unknown.append(["-表"])
        for arguments in unknown:
            refusal = harness.unknown_option(self.target.windows, arguments[0])
            cases.append(("unknown option " + " ".join(arguments), arguments, *harness.refused(refusal)))
        if self.target.windows:
            cases.append(("/?", ["/?"], [usage], "", 0))
        else:
            cases.append(("/? is a path", ["/?"], *harness.refused(harness.OPEN_FAILED)))
        for name in ["f.bmp", "--help", "-x.bmp", "-"]:
            self.write(name, make_bmp(8, 2))
        for name, arguments, stdout, stderr, status in cases:
            with self.subTest(name):
                self.assert_run(self.target.run(*arguments, cwd=self.dir), stdout, stderr, status)

    def test_further_arguments_are_ignored(self):
        self.write("f.bmp", make_bmp(8, 2))
        self.assert_run(self.target.run("f.bmp", "missing.bmp", "-x", cwd=self.dir), *unshown_run("f.bmp", 8, 2))

    def test_name_line_shows_the_last_component(self):
        cases = [("sub/a.b.bmp", "a.b.bmp"), ("sub/noext", "noext"), ("sub/表.bmp", "表.bmp"),
                 ("ソフト/a.bmp", "a.bmp")]
        if not self.target.windows:
            # The longest name a POSIX file system allows still fits the splitter.
            cases.append(("n" * 251 + ".bmp", "n" * 251 + ".bmp"))
        for relative, shown in cases:
            with self.subTest(relative):
                self.write(relative, make_bmp(8, 2))
                self.assert_run(self.target.run(relative, cwd=self.dir), *unshown_run(shown, 8, 2))

    def test_name_line_walks_double_byte_characters(self):
        """Under code page 932 the second byte of 表 is 0x5C, a backslash's
        value, and must not split the path."""
        self.windows_only("drive letters and backslashes are Windows paths")
        if not self.target.ansi_code_page_is_932():
            self.skipTest("the system's ANSI code page is not 932")
        drive_c = self.target.drive_c()
        for relative, windows_path, shown in [
            ("simdgray-dir/表.bmp", "C:\\simdgray-dir\\表.bmp", "表.bmp"),
            ("ソフト/a.bmp", "C:\\ソフト\\a.bmp", "a.bmp"),
            ("simdgray-dir/表", "C:\\simdgray-dir\\表", "表"),
        ]:
            with self.subTest(windows_path):
                path = self.write(os.path.join(drive_c, relative), make_bmp(8, 2))
                try:
                    self.assert_run(self.target.run(windows_path), *unshown_run(shown, 8, 2))
                finally:
                    os.remove(path)

    def test_name_part_too_long_for_the_splitter_leaves_the_brackets_empty(self):
        self.windows_only("no POSIX file name reaches 256 bytes")
        # Windows drops trailing dots and spaces when it opens a file, so these
        # paths name f.bmp while the splitter sees a 257-byte file-name part or
        # a 258-byte extension.
        self.write("f.bmp", make_bmp(8, 2))
        for path in ["f.bmp" + "." * 254, "f.bmp" + " " * 254]:
            with self.subTest(repr(path[-8:])):
                self.assert_run(self.target.run(path, cwd=self.dir), *unshown_run("", 8, 2))


if __name__ == "__main__":
    os.environ.pop("DISPLAY", None)
    harness.main("--project-version")
