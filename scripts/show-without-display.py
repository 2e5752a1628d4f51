#!/usr/bin/python3
"""Runs the program on a BMP where there is no display: on a private virtual
display, as a user would see it there. Saves the window's client area as a
PNG, checks it against the gray the program must show, closes the window as
a window manager would, and ends with the program's status. The program's
console is a pseudo-terminal of the script's own: keys typed ahead in the
user's terminal (an Enter while the sample was built) stay there, instead of
ending the run before its picture is taken."""

import argparse
import os
import pty
import sys

from PIL import Image

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from harness import (TITLE_PATTERN, Program, Target, VirtualDisplay, find_image, find_window,  # noqa: E402
                     request_close, shown_colours)


def write_png(path, rows):
    """rows of (red, green, blue) as an 8-bit RGB PNG."""
    pixels = bytes(c for row in rows for pixel in row for c in pixel)
    Image.frombytes("RGB", (len(rows[0]), len(rows)), pixels).save(path)


def take_picture(display, window, args):
    """Writes the window's picture to the PNG once it shows the gray it must;
    gives what it shows and what it must show."""
    with open(args.bitmap, "rb") as f:
        gray = Target("linux", args.program, gray_expected=args.expected).expected_gray(f.read())
    expected = shown_colours(gray)
    # The first paint may still be on its way.
    capture, _ = find_image(display.env, window, expected, timeout=30)
    shown = capture.colours()
    write_png(args.png, shown)
    return shown, expected


def start_on_own_terminal(command, env):
    """command in a session of its own whose controlling terminal, and
    standard input, is a new pseudo-terminal that nothing types into; its
    output goes where the script's does. The terminal stays open until the
    run has ended: its closing would end the run as a hang-up. Where no
    pseudo-terminal can be had (a minimal root without /dev/pts mounted), the
    session has no terminal at all and reads nothing: the window's close
    ends it all the same. Gives the run and the terminal's master, or None."""
    try:
        master, slave = pty.openpty()
    except OSError:
        return Program(command, os.getcwd(), env, stdout=None, stderr=None).process, None
    try:
        return Program(command, os.getcwd(), env, stdin=slave, stdout=None, stderr=None,
                       terminal=slave).process, master
    finally:
        os.close(slave)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--expected", required=True, help="the tool that writes the expected gray")
    parser.add_argument("--png", required=True)
    parser.add_argument("bitmap")
    args = parser.parse_args()

    with VirtualDisplay() as display:
        run, terminal = start_on_own_terminal([args.program, args.bitmap], display.env)
        try:
            window = find_window(display.env, TITLE_PATTERN, timeout=120, running=lambda: run.poll() is None)
            if window is None:
                # The program has refused the file and said why.
                return run.wait()
            shown, expected = take_picture(display, window, args)
            request_close(display.env, window)
            status = run.wait()
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
            if terminal is not None:
                os.close(terminal)
    print()
    if shown != expected:
        print(f"show-without-display: the window does not show the expected gray; it is in {args.png}",
              file=sys.stderr)
        return 1
    print(f"There is no display here, so the window was shown on a virtual one; its picture is "
          f"{args.png}. To see the window itself, run the program where there is a display.")
    return status


if __name__ == "__main__":
    sys.exit(main())
