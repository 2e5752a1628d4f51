"""A Windows build on systems of two code pages, under Wine: Japanese (932,
the texts' own) and English (1252). Files and pipes get the same Shift_JIS
bytes on both, the window's title reads the same on both, and the console of
either shows the texts, the usage among them, as their characters. (Wine's
console on a terminal shows bytes written to it byte by byte even on code
page 932, so it shows the texts only when they come as characters.)"""

import os
import re

import harness
from harness import ENGLISH_LOCALE, unshown_run, make_bmp, refused, shown_run

LOCALES = [("Japanese", None), ("English", ENGLISH_LOCALE)]


class CodePages(harness.Case):
    # Name, file (None for none), and what the run writes, as refused and
    # unshown_run give it.
    CASES = [
        ("full run without a display", make_bmp(8, 2), *unshown_run("f.bmp", 8, 2)),
        ("not a BMP file", b"not a bitmap, but long enough", *refused(harness.NOT_BITMAP, "f.bmp")),
        ("no such file", None, *refused(harness.OPEN_FAILED)),
    ]

    def cases(self, locales):
        """(subtest label, environment for runs without a display, case) for
        each locale and case."""
        return [(dict(locale=locale_name, case=case[0]),
                 harness.locale_env(self.target, harness.without_display(), locale), case)
                for locale_name, locale in locales for case in self.CASES]

    def write_file(self, data):
        """The case's file as f.bmp of the test's folder, or none."""
        if data is not None:
            self.write("f.bmp", data)
        elif os.path.exists(self.path("f.bmp")):
            os.remove(self.path("f.bmp"))

    def run_on_console(self, env, name):
        """The run on the named file with both streams on the terminal of
        Wine's console: its status and the terminal's Screen."""
        master, slave = self.open_terminal(raw=True)
        screen = self.screen_of(master)
        run = self.start(self.target.command(name), env, stdin=slave, stdout=slave, stderr=slave, terminal=slave)
        return run.wait(), screen

    def test_console_shows_the_texts(self):
        for label, env, (_, data, stdout, stderr, status) in self.cases(LOCALES):
            with self.subTest(**label):
                self.write_file(data)
                ended, screen = self.run_on_console(env, "f.bmp")
                self.assertEqual(ended, status)
                self.assert_console_shows(screen, *stdout, stderr)

    def test_console_shows_the_usage(self):
        # Through the console's own write, as every line of the program goes,
        # though its line is longer than any other.
        for locale_name, locale in LOCALES:
            with self.subTest(locale=locale_name):
                env = harness.locale_env(self.target, harness.without_display(), locale)
                ended, screen = self.run_on_console(env, "--help")
                self.assertEqual(ended, 0)
                self.assert_console_shows(screen, harness.usage(windows=True))

    def test_file_name_in_the_system_code_page(self):
        # The name comes in the system's ANSI code page, 1252 here, amid the
        # texts' Shift_JIS: the console shows its letters, a file or a pipe
        # gets its bytes as the system gave them.
        env = harness.locale_env(self.target, harness.without_display(), ENGLISH_LOCALE)
        self.write("café.bmp", make_bmp(8, 2))
        stdout, stderr, status = unshown_run("café.bmp", 8, 2)
        ended, screen = self.run_on_console(env, "café.bmp")
        self.assertEqual(ended, status)
        self.assert_console_shows(screen, *stdout, stderr)
        before, after = harness.NAME_LINE.split("{}")
        name_line = [before, re.compile(re.escape("café.bmp".encode("cp1252"))), after]
        self.assert_run(self.target.run("café.bmp", cwd=self.dir, env=env), name_line + stdout[1:], stderr, status)

    def test_name_from_the_other_script(self):
        # A name with characters the system's ANSI code page lacks opens all
        # the same. The console shows its characters; a file or a pipe gets
        # it as the system writes it in that code page, each missing
        # character replaced as the system replaces it: by a close match (a
        # for ä in 932) or by "?".
        before, after = harness.NAME_LINE.split("{}")
        for locale_name, locale, name, in_code_page in [
            ("Japanese", None, "Bäume.bmp", b"Baume.bmp"),
            ("English", ENGLISH_LOCALE, "画像.bmp", b"??.bmp"),
        ]:
            with self.subTest(locale=locale_name):
                env = harness.locale_env(self.target, harness.without_display(), locale)
                self.write(name, make_bmp(8, 2))
                stdout, stderr, status = unshown_run(name, 8, 2)
                ended, screen = self.run_on_console(env, name)
                self.assertEqual(ended, status)
                self.assert_console_shows(screen, *stdout, stderr)
                name_line = [before, re.compile(re.escape(in_code_page)), after]
                self.assert_run(self.target.run(name, cwd=self.dir, env=env), name_line + stdout[1:], stderr, status)

    def test_redirected_output_is_shift_jis(self):
        for label, env, (_, data, stdout, stderr, status) in self.cases(LOCALES):
            for how in harness.REDIRECTIONS:
                if how == "a terminal":
                    continue
                with self.subTest(how=how, **label):
                    self.write_file(data)
                    self.assert_redirected_run(how, stdout, stderr, status, env)

    def test_window_title(self):
        display = self.enterContext(harness.VirtualDisplay())
        for locale_name, locale in LOCALES:
            with self.subTest(locale=locale_name):
                env = self.enterContext(harness.PrivateWinePrefix(self.target, locale)).env(display.env)
                run = self.start_shown(make_bmp(64, 40), env)
                window = self.window_of(run)
                self.assertEqual(harness.wm_name(env, window), harness.TITLE)
                harness.request_close(env, window)
                self.assert_run(run.result(), *shown_run("f.bmp", 64, 40))


if __name__ == "__main__":
    harness.main()
