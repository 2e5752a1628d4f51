"""What a user reads against what the program writes: README.md, the manual
page as man shows it, and the READMEs of the Linux and Windows archives each
explain every error line of texts/texts.h and no other, and the exit
statuses, and show every option as the usage of --help gives it (README.md
the whole usage); README.md also shows every other line the program writes. The
commands README.md gives for making a 32-bit BMP, run as they stand on an
opaque picture, make files the program takes."""

import os
import re
import shutil
import subprocess
import sys
import unittest

import harness

# Any error line a document names: the program's own begin with a letter or
# digit after the colon (prose about "エラー：…" lines does not).
MENTIONED_ERROR = r"エラー：\w[^.\n`\"]*\."


def repo_text(*path):
    with open(os.path.join(harness.REPO, *path), encoding="utf-8") as f:
        return f.read()


def manual_page():
    """The manual page as man shows it, wide enough that no tag wraps."""
    if shutil.which("man") is None:
        raise unittest.SkipTest("man is not installed")
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="200")
    return subprocess.run(["man", "-l", os.path.join(harness.REPO, "packaging", "simdgray.1")], env=env,
                          capture_output=True, text=True, check=True, timeout=60).stdout


# Each document: how it is read, the pattern of an error line it explains
# (the text, then an explanation beside or under it), the pattern of its
# exit-status section, and the statuses that section must name.
DOCUMENTS = [
    ("README.md", lambda: repo_text("README.md"),
     r"^\| `(エラー：[^`]*)` \| [^|]*\w[^|]* \| [^|]*\w[^|]* \|$",
     r"^## Exit status\n(.*?)^## ", ["0", "255", "0xFFFFFFFF"]),
    ("manual page", manual_page,
     r"^ {7}(エラー：\S.*)\n {14}\w",
     r"^EXIT STATUS\n(.*?)^\S", ["0", "255"]),
    ("Linux README", lambda: repo_text("packaging", "README-linux"),
     r"^(エラー：.*)\n    \w",
     r"^EXIT STATUS\n\n(.*?)\n\n", ["0", "255"]),
    ("Windows README.txt", lambda: repo_text("packaging", "README-windows.txt"),
     r"^(エラー：.*)\n    \w",
     r"^EXIT STATUS\n\n(.*?)\n\n", ["0", "-1"]),
]


def error_lines():
    """The error lines of texts/texts.h, without their line end."""
    return {text.rstrip("\n") for variants in harness.source_texts().values() for text in variants
            if text.startswith("エラー：")}


def other_lines():
    """Every other line the program writes or shows: from texts/texts.h
    the standard output's formats (the counter line in both forms), the
    prompt, the title, the dialog's filter, and the terminal's question
    (around the filter's display text) and its answer to a missing file."""
    texts = harness.source_texts()
    (filter_text,) = [variant.split("\0")[0] for variant in texts.pop("kTextBitmapFilter")]
    # The usage and the version are Options' to check.
    del texts["kTextUsage"], texts["kTextVersion"]
    # The terminal's own texts live with its stand-in for the dialog.
    terminal = {harness.TERMINAL_PROMPT, harness.NOT_FOUND.rstrip("\n")}
    return {text.rstrip("\n") for variants in texts.values() for text in variants
            if not text.startswith("エラー：")} | {filter_text} | terminal


class Documents(harness.Case):
    def test_every_error_line_explained_and_no_other(self):
        errors = error_lines()
        for name, read, explained, _, _ in DOCUMENTS:
            with self.subTest(name):
                text = read()
                self.assertEqual(set(re.findall(explained, text, re.MULTILINE)), errors, "explained")
                self.assertEqual(set(re.findall(MENTIONED_ERROR, text)), errors, "named anywhere")

    def test_window_error_blames_no_x_library(self):
        # The program speaks the X protocol itself: no library of X can be
        # what keeps its window from being made.
        window_error = re.escape(harness.NO_WINDOW.rstrip("\n"))
        for name, read, *_ in DOCUMENTS:
            with self.subTest(name):
                explanations = re.findall(window_error + r"(.*?)(?=エラー：|\Z)", read(), re.DOTALL)
                self.assertNotEqual(explanations, [])
                for explained in explanations:
                    self.assertNotRegex(explained, r"(?i)librar|\blib[Xx]|\bXlib\b")

    def test_exit_statuses_explained(self):
        for name, read, _, section, statuses in DOCUMENTS:
            with self.subTest(name):
                found = re.search(section, read(), re.MULTILINE | re.DOTALL)
                self.assertIsNotNone(found, "no exit-status section")
                for status in statuses:
                    self.assertRegex(found.group(1), r"(?<![\w-])" + re.escape(status) + r"(?!\w)")

    def test_readme_shows_every_other_line(self):
        readme = repo_text("README.md")
        for text in sorted(other_lines()):
            with self.subTest(text):
                self.assertIn("`%s`" % text, readme)


def option_lines(windows):
    """The usage's options: (the option's names, what it does), each as its
    line of the usage gives them."""
    return re.findall(r"^  (-\S.*?)  +(\S.*)$", harness.usage(windows), re.MULTILINE)


# Each document that lists the options (read as DOCUMENTS reads it):
# whether its usage is the Windows one, and the pattern of one option's names
# and text in it.
OPTION_DOCUMENTS = [
    ("README.md", False, "^  {} +{}$"),
    ("manual page", False, "^ {{7}}{}(?:\n {{14}}| +){}$"),
    ("Linux README", False, "^  {} +{}$"),
    ("Windows README.txt", True, "^  {} +{}$"),
]


class Options(harness.Case):
    def test_every_option_shown_as_the_usage_gives_it(self):
        readers = {name: read for name, read, *_ in DOCUMENTS}
        for name, windows, pattern in OPTION_DOCUMENTS:
            text = readers[name]()
            for names, does in option_lines(windows):
                with self.subTest(name, option=names):
                    shown = re.search(pattern.format(re.escape(names), re.escape(does)), text, re.MULTILINE)
                    self.assertIsNotNone(shown, "not shown as the usage gives it")

    def test_readme_shows_the_whole_usage(self):
        readme = repo_text("README.md")
        self.assertIn("```\n" + harness.usage(windows=False) + "```\n", readme)
        # The Windows usage differs by its name, its /?, its status and its README.
        self.assertIn("`/?`", readme)


def bmp_commands():
    """The command lines of README.md's "Making a 32-bit BMP", each a line of
    one of its shell blocks."""
    section = re.search(r"^## Making a 32-bit BMP\n(.*?)^## ", repo_text("README.md"), re.MULTILINE | re.DOTALL)
    blocks = re.findall(r"^ *```sh\n(.*?)^ *```", section.group(1), re.MULTILINE | re.DOTALL)
    return [line.strip() for block in blocks for line in block.splitlines() if line.strip()]


class BitmapCommands(harness.Case):
    WIDTH, HEIGHT = 16, 8

    def setUp(self):
        super().setUp()
        # The tools' python3 is the one running the tests, which has Pillow.
        self.env = dict(os.environ, PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])

    def folder_with_photo(self):
        """A folder of its own with photo.png: opaque colours, which most
        tools save as a 24-bit BMP."""
        from PIL import Image
        folder = self.temp_dir()
        image = Image.new("RGB", (self.WIDTH, self.HEIGHT))
        image.putdata([(x * 16, y * 32, 255 - x * 16) for y in range(self.HEIGHT) for x in range(self.WIDTH)])
        image.save(os.path.join(folder, "photo.png"))
        return folder

    def run_command(self, command, folder):
        tool = command.split()[0]
        if harness.WINDOWS_HOST and tool == "convert":
            self.skipTest("convert is Windows's own file-system converter")
        if shutil.which(tool, path=self.env["PATH"]) is None:
            self.skipTest(tool + " is not installed")
        made = subprocess.run(command, shell=True, cwd=folder, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(made.returncode, 0, made.stderr)

    def test_readme_gives_a_command_for_each_tool(self):
        tools = {command.split()[0] for command in bmp_commands()}
        self.assertLessEqual({"convert", "python3", "ffmpeg"}, tools)

    def test_each_command_makes_a_file_the_program_takes(self):
        for command in bmp_commands():
            with self.subTest(command):
                folder = self.folder_with_photo()
                self.run_command(command, folder)
                result = self.target.run("photo.bmp", cwd=folder, env=harness.without_display())
                self.assert_run(result, *harness.unshown_run("photo.bmp", self.WIDTH, self.HEIGHT))

    def test_plain_convert_writes_a_file_the_program_refuses(self):
        # Why the README's commands ask for 32 bits: the picture is opaque.
        folder = self.folder_with_photo()
        self.run_command("convert photo.png photo.bmp", folder)
        result = self.target.run("photo.bmp", cwd=folder, env=harness.without_display())
        self.assert_run(result, *harness.refused(harness.NOT_32_BIT, "photo.bmp"))


if __name__ == "__main__":
    harness.main()
