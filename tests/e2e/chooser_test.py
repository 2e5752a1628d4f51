"""Runs without an argument, for the build named on the command line: the
Open dialog (Wine's on Windows builds, zenity's on Linux) under a private X
display, driven with xdotool; on Linux also the terminal prompt in a
pseudo-terminal, with the names a terminal gives, a stand-in zenity that
shows what the program hands it, and a run with no way to ask at all."""

import json
import os
import re
import signal
import subprocess
import time

import harness
from harness import WAIT, make_bmp, wait_until


def end_stand_in(pid, script):
    """Kills what is left of a stand-in, if pid is still that stand-in."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            if script.encode() in f.read().split(b"\0"):
                os.kill(pid, signal.SIGKILL)
    except (OSError, ProcessLookupError):
        pass


def path_of_length(base, length, name="x.bmp"):
    """A path of exactly length bytes under base that ends in name."""
    folder = "d" * (length - len(base) - 2 - len(name))
    assert 0 < len(folder) < 256, "the temporary folder's path is too long for this case"
    return os.path.join(base, folder, name)


class Fixture(harness.Case):
    def write_bmp(self, path):
        return self.write(path, make_bmp(8, 2))

    def display(self):
        return self.enterContext(harness.VirtualDisplay()).env

    def start_without_file(self, env, terminal=False, cwd=None):
        """Starts the program without an argument, its streams on pipes, in
        the test's folder or cwd. With terminal, a pseudo-terminal is its
        controlling terminal and standard input, and self.screen collects
        what it shows."""
        if not terminal:
            return self.start(self.target.command(), env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.master, slave = self.open_terminal()
        program = self.start(self.target.command(), env, cwd=cwd, stdin=slave, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, terminal=slave)
        self.screen = self.screen_of(self.master).data
        return program

    def finish(self, program, env):
        """Waits for the run to end, ending the display phase if its window
        comes up. Gives the ended run and whether the window was seen."""
        window = harness.find_window(env, harness.TITLE_PATTERN, WAIT, running=program.running)
        if window is not None:
            self.end_display(env, window)
        elif program.running():
            self.fail("the run neither ended nor showed its window")
        result = program.result(WAIT)
        if self.target.windows:
            result.stderr = harness.WINE_HOST_LINE.sub(b"", result.stderr)
        return result, window is not None

    def end_display(self, env, window):
        """As a user would: Alt+F4 in Wine's window, a key in the Linux
        build's console."""
        if self.target.windows:
            harness.focus(env, window)
            harness.press_keys(env, "alt+F4")
        else:
            os.write(self.master, b"\n")

    def assert_full_run(self, finished, name):
        result, shown = finished
        self.assert_run(result, harness.run_lines(name, 8, 2, shown), "", 0)

    def assert_open_failed(self, result):
        self.assert_run(result, *harness.refused(harness.OPEN_FAILED))


class OpenDialog(Fixture):
    """The desktop's dialog, as a user works it."""

    # The Wine prefix's locale; None for scripts/wine-run's Japanese one.
    locale = None
    # A name the locale's ANSI code page lacks characters of, and that name
    # as the system writes it in the code page.
    other_script = ("Bäume.bmp", b"Baume.bmp")

    @classmethod
    def setUpClass(cls):
        cls.wine_prefix = None
        if cls.target.windows:
            cls.wine_prefix = cls.enterClassContext(harness.PrivateWinePrefix(cls.target, cls.locale))

    def wait_for_dialog(self, env, program):
        def dialog():
            if not program.running():
                self.fail("the run ended while a dialog was awaited: %r" % (program.process.communicate(),))
            others = [w for w, name in harness.named_windows(env) if name != harness.TITLE]
            return others[0] if others else None
        window = wait_until(dialog, "the Open dialog", interval=0.1)
        harness.focus(env, window)
        return window

    def press_until_closed(self, env, program, dialog, key):
        """The GTK chooser may still be completing a typed name and let a
        first key pass; the dialog's going away shows that one was taken."""
        for _ in range(10):
            harness.press_keys(env, key)
            deadline = time.monotonic() + 1
            while time.monotonic() < deadline:
                if not program.running() or dialog not in dict(harness.named_windows(env)):
                    return
                time.sleep(0.1)

    def start_run(self, env_changes=None, cwd=None):
        env = self.display()
        # GTK keeps a list of recently chosen files; not the user's own list.
        for variable in ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"]:
            env[variable] = os.path.join(self.dir, "home", variable.lower())
        if self.wine_prefix:
            env = self.wine_prefix.env(env)
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        # The Linux build's window and prompt need a console to end by a key.
        return env, self.start_without_file(env, terminal=not self.target.windows, cwd=cwd)

    def choose_by_keys(self, keys, env_changes=None, cwd=None):
        """A run whose dialog, opened on cwd, is given keys and then Return,
        which takes the selected file."""
        env, program = self.start_run(env_changes, cwd)
        dialog = self.wait_for_dialog(env, program)
        harness.press_keys(env, *keys)
        self.press_until_closed(env, program, dialog, "Return")
        return self.finish(program, env)

    def test_cancel_ends_with_the_open_message(self):
        # Closing the dialog is a cancel too; without a window manager only
        # Wine's own Alt+F4 closes it.
        keys = ["Escape", "alt+F4"] if self.target.windows else ["Escape"]
        for key in keys:
            with self.subTest(key):
                env, program = self.start_run()
                self.wait_for_dialog(env, program)
                harness.press_keys(env, key)
                self.assert_open_failed(self.finish(program, env)[0])

    def test_filter(self):
        self.windows_only("zenity's filter is test_arguments'")
        env, program = self.start_run()
        self.wait_for_dialog(env, program)
        probe = subprocess.run([self.target.runner, self.options.probe], env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
        self.assertEqual((probe.returncode, probe.stdout.decode("utf-8").splitlines()), (0, [harness.FILTER_TEXT]),
                         probe.stderr)
        harness.press_keys(env, "Escape")
        self.assert_open_failed(self.finish(program, env)[0])

    def test_typed_path_runs_the_chosen_file(self):
        path = self.write_bmp(os.path.join("sub", "chosen.bmp"))
        env, program = self.start_run()
        self.wait_for_dialog(env, program)
        if self.target.windows:
            typed = "Z:" + path.replace("/", "\\")
        else:
            # The GTK chooser takes a typed path in its location field.
            harness.press_keys(env, "ctrl+l")
            typed = path
        harness.type_text(env, typed)
        self.press_until_closed(env, program, self.wait_for_dialog(env, program), "Return")
        self.assert_full_run(self.finish(program, env), "chosen.bmp")

    def test_dialog_in_every_locale(self):
        # zenity takes no argument that is not ASCII where the character set
        # is not UTF-8; the dialog shows all the same, and a name that is not
        # ASCII comes back whole.
        self.linux_only("Wine's locale is the prefix's")
        name = "選んだ.bmp"
        folder = os.path.dirname(self.write_bmp(os.path.join("one", name)))
        unset = {variable: None for variable in ["LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG", "LANGUAGE"]}
        for label, locale in [
            ("no locale", {}),
            ("C", {"LC_ALL": "C"}),
            ("POSIX", {"LC_ALL": "POSIX"}),
            ("LANG C", {"LANG": "C"}),
            ("C over a Japanese LANG", {"LC_ALL": "C", "LANG": "ja_JP.UTF-8"}),
            ("a C character set under Japanese messages", {"LANG": "ja_JP.UTF-8", "LC_CTYPE": "C"}),
            ("Japanese", {"LANG": "ja_JP.UTF-8"}),
        ]:
            with self.subTest(label):
                self.assert_full_run(self.choose_by_keys([], {**unset, **locale}, folder), name)

    def test_filter_lists_every_case_of_the_extension(self):
        # Each run takes the file one row further down the list: the three
        # BMP names, and nothing else, whatever the order of the list. Wine's
        # dialog starts in its name field, the list one field before it.
        names = ["lower.bmp", "UPPER.BMP", "Mixed.Bmp"]
        others = ["notes.txt", "lower.bmpx", "bmp", "lower.png"]
        folder = os.path.dirname(self.write_bmp(os.path.join("cases", names[0])))
        for name in names[1:] + others:
            self.write_bmp(os.path.join(folder, name))
        to_list = ["shift+Tab", "Home"] if self.target.windows else []
        chosen = set()
        for rows in range(len(names) + 2):
            result, shown = self.choose_by_keys(to_list + ["Down"] * rows, cwd=folder)
            self.assertEqual(result.returncode, 0, result)
            chosen |= {name for name in names + others
                       if result.stdout.startswith(self.target.text(harness.NAME_LINE.format(name)))}
        self.assertEqual(chosen, set(names))

    def test_name_from_the_other_script_runs_the_chosen_file(self):
        self.windows_only("the Linux build's names are bytes, whatever the locale")
        name, in_code_page = self.other_script
        path = self.write_bmp(os.path.join("sub", name))
        env, program = self.start_run()
        # Pasted rather than typed: xdotool types a character that no key
        # gives by mapping a key to it for the moment, and on a busy machine
        # Wine now and then reads the key before the mapping and loses the
        # character.
        self.wait_for_dialog(env, program)
        harness.paste_text(env, "Z:" + path.replace("/", "\\"))
        self.press_until_closed(env, program, self.wait_for_dialog(env, program), "Return")
        result, shown = self.finish(program, env)
        before, after = harness.NAME_LINE.split("{}")
        name_line = [before, re.compile(re.escape(in_code_page)), after]
        self.assert_run(result, name_line + harness.run_lines(name, 8, 2, shown)[1:], "", 0)


class OpenDialogOnAnEnglishSystem(OpenDialog):
    """The same dialog where the ANSI code page is 1252: the same filter, and
    the chosen path reaches the run as before."""

    locale = harness.ENGLISH_LOCALE
    other_script = ("画像.bmp", b"??.bmp")

    def setUp(self):
        super().setUp()
        self.windows_only("the Linux build's texts are UTF-8 whatever the locale")


class LinuxOnly(Fixture):
    def setUp(self):
        super().setUp()
        self.linux_only("the Linux stand-in for the dialog")
        self.env = self.display()
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        # Only what the test puts there is on the PATH: no zenity of the machine.
        self.env["PATH"] = self.bin

    def chosen_names(self):
        """Names a user may give, and whether the run takes them: (label, name,
        last component or None for a refusal, whether the dialog refuses it as
        no file and stays open)."""
        good = self.write_bmp(os.path.join("pictures", "good.bmp"))
        longest = self.write_bmp(path_of_length(self.dir, 255))
        too_long = self.write_bmp(path_of_length(self.dir, 256))
        return [
            ("a file", good, "good.bmp", False),
            ("relative to the working folder", "pictures/good.bmp", "good.bmp", False),
            ("255 bytes, the most the buffer holds", longest, "x.bmp", False),
            ("256 bytes", too_long, None, False),
            ("a folder", self.folder(), None, True),
            ("no such file", self.path("missing.bmp"), None, True),
        ]

    def folder(self):
        path = self.path("folder.bmp")
        os.makedirs(path, exist_ok=True)
        return path

    def check_chosen(self, finished, shown_name):
        if shown_name is None:
            self.assert_open_failed(finished[0])
        else:
            self.assert_full_run(finished, shown_name)


class TerminalPrompt(LinuxOnly):
    """No zenity on the PATH: the controlling terminal asks."""

    def answer(self, *answers):
        """Gives each answer when the question comes; every answer but the
        last must be asked for again. The terminal echoes each answer, and
        its line feeds come out as CR LF."""
        program = self.start_without_file(self.env, terminal=True)
        prompt = self.target.text(harness.TERMINAL_PROMPT)
        shown = b""
        for i, typed in enumerate(answers):
            shown += prompt
            wait_until(lambda: len(self.screen) >= len(shown) or not program.running(), "the prompt",
                       interval=0.1)
            self.assertEqual(bytes(self.screen), shown)
            os.write(self.master, typed)
            if i < len(answers) - 1:
                shown += (typed + self.target.text(harness.NOT_FOUND)).replace(b"\n", b"\r\n")
        return self.finish(program, self.env)

    def test_chosen_names(self):
        # A name the dialog would not take as a file is asked for again; an
        # empty line then ends the question.
        for label, name, shown_name, asked_again in self.chosen_names():
            with self.subTest(label):
                answers = [name.encode() + b"\n"] + ([b"\n"] if asked_again else [])
                self.check_chosen(self.answer(*answers), shown_name)

    def test_asked_again_until_a_file_or_a_cancel(self):
        good = self.write_bmp("good.bmp")
        missing = self.path("missing.bmp").encode() + b"\n"
        for label, answers, shown_name in [
            ("no such file, then a file", [missing, good.encode() + b"\n"], "good.bmp"),
            ("a folder, then an empty line", [self.folder().encode() + b"\n", b"\n"], None),
            ("no such file twice, then end of input", [missing, missing, b"\x04"], None),
            ("no such file, then 256 bytes", [missing, self.write_bmp(path_of_length(self.dir, 256)).encode() + b"\n"],
             None),
        ]:
            with self.subTest(label):
                self.check_chosen(self.answer(*answers), shown_name)

    def test_names_as_a_terminal_gives_them(self):
        # A file dragged into a terminal arrives quoted or escaped, with a
        # space after it; a name that a file has as typed is taken as typed.
        self.env["HOME"] = self.path("home")
        spaced = self.write_bmp(os.path.join("my pics", "spaced.bmp"))
        self.write_bmp(os.path.join("my pics", "uri é.bmp"))
        self.write_bmp(os.path.join("home", "at home.bmp"))
        self.write_bmp("it's.bmp")
        self.write_bmp('say "hi".bmp')
        self.write_bmp("'quoted'.bmp")
        self.write_bmp("quoted.bmp")
        uri = "file://" + self.dir + "/my%20pics/uri%20%C3%A9.bmp"
        for label, typed, shown_name in [
            ("in single quotes with a space after", "'%s' " % spaced, "spaced.bmp"),
            ("in double quotes", '"my pics/spaced.bmp"', "spaced.bmp"),
            ("spaces escaped", "my\\ pics/spaced.bmp", "spaced.bmp"),
            ("spaces around", "  my\\ pics/spaced.bmp\t ", "spaced.bmp"),
            ("a quote in single quotes", "'it'\\''s.bmp'", "it's.bmp"),
            ("escaped quotes in double quotes", '"say \\"hi\\".bmp"', 'say "hi".bmp'),
            ("other backslashes in double quotes stay", '"my pics/\\s\\p\\aced.bmp"', None),
            ("a name with a quote as typed", "it's.bmp", "it's.bmp"),
            ("quotes a file has in its name", "'quoted'.bmp", "'quoted'.bmp"),
            ("home", "~/at home.bmp", "at home.bmp"),
            ("home, escaped", "~/at\\ home.bmp", "at home.bmp"),
            ("a file URI", uri, "uri é.bmp"),
            ("a file URI of localhost", uri.replace("file://", "file://localhost"), "uri é.bmp"),
            ("a file URI of another host", uri.replace("file://", "file://elsewhere"), None),
            ("a file URI with a bad escape", "file://" + self.dir + "/my%2pics/spaced.bmp", None),
            ("an unclosed quote", "'" + spaced, None),
            ("two words", "my pics/spaced.bmp quoted.bmp", None),
        ]:
            with self.subTest(label):
                answers = [typed.encode() + b"\n"] + ([b"\n"] if shown_name is None else [])
                self.check_chosen(self.answer(*answers), shown_name)

    def test_empty_line_and_end_of_input_cancel(self):
        for label, typed in [("empty line", b"\n"), ("end of input", b"\x04")]:
            with self.subTest(label):
                self.assert_open_failed(self.answer(typed)[0])


class ZenityStandIn(LinuxOnly):
    """A zenity of the test's own on the PATH, which records how it was
    started and answers as told."""

    def install_zenity(self, *lines):
        return harness.install_stand_in(self.bin, "zenity", *lines)

    def run_chooser(self, output, status, env=None, cwd=None):
        self.record = self.path("zenity-argv.json")
        self.install_zenity("import json, os, sys",
                            "locale = {n: v for n, v in os.environ.items() if n.startswith('LC_') or n == 'LANG'}",
                            f"json.dump([sys.argv[1:], locale], open({self.record!r}, 'w'))",
                            "sys.stderr.write('Gtk-Message: toolkit chatter\\n')",
                            f"sys.stdout.write({output!r})",
                            f"sys.exit({status})")
        # A terminal is there, and must not be asked.
        program = self.start_without_file(env or self.env, terminal=True, cwd=cwd)
        finished = self.finish(program, self.env)
        self.assertNotIn(self.target.text(harness.TERMINAL_PROMPT), bytes(self.screen))
        return finished

    def test_arguments(self):
        # Titled as the Windows dialog is in the language of the user's
        # messages, opened on the working folder, the filter one argument
        # that takes either case; the locale as it was, with a UTF-8
        # character set where it had none.
        path = self.write_bmp("good.bmp")
        elsewhere = os.path.realpath(self.path("elsewhere"))
        os.makedirs(elsewhere)
        unset = {name: None for name in self.env if name.startswith("LC_") or name == "LANG"}
        utf8 = {"LC_CTYPE": "C.UTF-8"}
        for label, locale, cwd, title, zenity_locale in [
            ("no locale", {}, self.dir, "Open", utf8),
            ("Japanese", {"LANG": "ja_JP.UTF-8"}, self.dir, "開く", None),
            ("English", {"LANG": "en_US.UTF-8"}, self.dir, "Open", None),
            ("messages in Japanese", {"LANG": "en_US.UTF-8", "LC_MESSAGES": "ja_JP.UTF-8"}, self.dir, "開く", None),
            ("LC_ALL over the others", {"LANG": "ja_JP.UTF-8", "LC_MESSAGES": "ja", "LC_ALL": "C.UTF-8"},
             self.dir, "Open", None),
            ("an empty LC_ALL", {"LC_ALL": "", "LANG": "ja_JP.UTF-8"}, self.dir, "開く", None),
            ("C in LC_ALL, over the others", {"LC_ALL": "C", "LC_MESSAGES": "ja_JP.UTF-8", "LANG": "ja_JP.UTF-8"},
             self.dir, "Open", {"LANG": "C", **utf8}),
            ("POSIX under Japanese messages", {"LANG": "POSIX", "LC_MESSAGES": "ja_JP.UTF-8"}, self.dir, "開く",
             {"LANG": "POSIX", "LC_MESSAGES": "ja_JP.UTF-8", **utf8}),
            ("a C character set", {"LANG": "ja_JP.UTF-8", "LC_CTYPE": "C"}, self.dir, "開く",
             {"LANG": "ja_JP.UTF-8", **utf8}),
            ("a locale the system lacks", {"LANG": "xx_YY.UTF-8"}, self.dir, "Open", {"LANG": "xx_YY.UTF-8", **utf8}),
            ("another working folder", {}, elsewhere, "Open", utf8),
        ]:
            with self.subTest(label):
                env = {name: value for name, value in {**self.env, **unset, **locale}.items() if value is not None}
                self.assert_full_run(self.run_chooser(path + "\n", 0, env, cwd), "good.bmp")
                with open(self.record) as f:
                    arguments, given_locale = json.load(f)
                self.assertEqual(arguments, ["--file-selection", "--title=" + title,
                                             "--filename=" + os.path.realpath(cwd) + "/",
                                             "--file-filter=" + harness.FILTER_TEXT + " | *.[bB][mM][pP]"])
                self.assertEqual(given_locale, locale if zenity_locale is None else zenity_locale)

    def test_chosen_names(self):
        # The GTK chooser itself never hands over a name that is no file; the
        # program refuses one all the same.
        for label, name, shown_name, _ in self.chosen_names():
            with self.subTest(label):
                self.check_chosen(self.run_chooser(name + "\n", 0), shown_name)

    def test_signal_ends_the_chooser_with_the_run(self):
        # A zenity that keeps its dialog open until it is ended.
        pid_file = self.path("zenity.pid")
        script = self.install_zenity("import os, time",
                                     f"with open({pid_file!r} + '.new', 'w') as f: f.write(str(os.getpid()))",
                                     f"os.rename({pid_file!r} + '.new', {pid_file!r})",
                                     "time.sleep(600)")
        for number in [signal.SIGTERM, signal.SIGHUP, signal.SIGINT]:
            with self.subTest(signal.Signals(number).name):
                program = self.start_without_file(self.env)
                zenity = int(wait_until(lambda: os.path.exists(pid_file) and open(pid_file).read(), "the chooser",
                                        interval=0.1))
                os.remove(pid_file)
                self.addCleanup(end_stand_in, zenity, script)
                program.process.send_signal(number)
                self.assertEqual(program.result(WAIT).returncode, -number)
                self.assertFalse(os.path.exists("/proc/%d" % zenity), "the chooser outlived the run")

    def test_exit_status_other_than_0_is_a_cancel(self):
        path = self.write_bmp("good.bmp")
        for status in [1, 5, 255]:
            with self.subTest(status=status):
                self.assert_open_failed(self.run_chooser(path + "\n", status)[0])


class NoWayToAsk(LinuxOnly):
    def test_without_a_terminal_the_dialog_fails_at_once(self):
        # Without a display, or with one but no zenity, and no controlling terminal.
        for label, env in [("no display", harness.without_display(self.env)), ("no zenity", self.env)]:
            with self.subTest(label):
                self.assert_open_failed(self.start_without_file(env).result(WAIT))


if __name__ == "__main__":
    harness.main("--probe")
