"""Files made to break BMP readers (harness.HOSTILE_CASES, beyond cli_test's
table): sizes and offsets that wrap in 32 bits, boundaries one byte either
side of a limit, header fields that other readers trust and this one must
not; and a pipe, which cannot seek (harness.PIPE_CASES). A directory is in
cli_test's table of paths. As in cli_test, the runs get
no X display, so a file that loads ends in the no-window error."""

import os

import harness


class HostileInput(harness.Case):
    def run_through_pipe(self, data):
        """Runs the program on a named pipe that a thread fills with data."""
        with harness.fed_pipe(self.path("f.bmp"), data):
            return self.target.run("f.bmp", cwd=self.dir)

    def test_files(self):
        self.assert_table_of_files(harness.HOSTILE_CASES)

    def test_pipes(self):
        self.linux_only("a POSIX named pipe is no file to a Windows program")
        for name, data, stdout, stderr, status in harness.PIPE_CASES:
            with self.subTest(name):
                self.assert_run(self.run_through_pipe(data), stdout, stderr, status)

    def test_pipe_claiming_nearly_4_gib(self):
        self.linux_only("a POSIX named pipe is no file to a Windows program")
        result = self.run_through_pipe(harness.PIPE_NEAR_4_GIB)
        self.assertEqual(result.stdout, self.target.text(harness.NAME_LINE.format("f.bmp")))
        self.assertIn(result.stderr, [self.target.text(harness.READ_FAILED),
                                      self.target.text(harness.OUT_OF_MEMORY)])
        self.assertEqual(result.returncode, harness.FAILURE_STATUS)


if __name__ == "__main__":
    os.environ.pop("DISPLAY", None)
    harness.main()
