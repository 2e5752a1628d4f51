// PLATFORM: everything but Windows.
// Console key presses from the controlling terminal (/dev/tty), so that they
// are seen whatever standard input is. A console hands keys over one by one
// without echoing them, so while the process is in the foreground the
// terminal is kept in non-canonical, no-echo mode. The mode the user has is
// read each time the terminal is taken and put back when the process ends,
// normally or by a signal, and before it stops (process_end.cpp); once it
// is continued in the foreground, the next test takes the terminal again.
// Only the bytes of the key being read are taken from the terminal, one at a
// time: whatever was typed after it stays there for the next reader, the
// shell included.
// LIMITATIONS: a key press is whatever bytes one key sends: a character (one
// UTF-8 sequence), or a whole escape sequence for a cursor, function or
// editing key, or Escape followed by one character for Alt with that key; a
// byte that breaks off an escape sequence is taken with it, since a terminal
// cannot be given a byte back. _getch gives the key's first byte, not the
// two codes of an extended key.
// Without a controlling terminal there is never a key, and _getch gives -1,
// as it does when the terminal goes away while it waits.
// While the process is in the background it sees no keys, and the mode is
// first changed once it is in the foreground. During a SIGSTOP, which cannot
// be caught, the mode stays as it is; if the shell has put its own back by
// the time the process is continued, that is taken as the user's mode.
// DEPENDENCIES: POSIX termios, poll, ioctl (FIONREAD); process_end.cpp.
#include "platform/api/console_keys.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/process_end.h"

// How long the rest of a key's bytes may take to arrive after its first
// byte; a terminal sends a key's bytes together, so only a lone Escape waits
// this long.
static const int kSequenceWaitMilliseconds = 30;

// The controlling terminal the keys are read from, opened on first use.
static int s_keyTerminal = -1;
static bool s_openTried;

static bool OpenTerminal()
{
    if (!s_openTried) {
        s_openTried = true;
        s_keyTerminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    return s_keyTerminal >= 0;
}

static bool IsInForeground()
{
    return tcgetpgrp(s_keyTerminal) == getpgrp();
}

static bool IsKeyMode(const struct termios* mode)
{
    return (mode->c_lflag & (ICANON | ECHO)) == 0 && mode->c_cc[VMIN] == 0 && mode->c_cc[VTIME] == 0;
}

// A job stopped by SIGSTOP kept the key mode; a shell puts its own mode back
// when a job stops, and that is the one to restore from now on.
static void ForgetModeReplacedByShell()
{
    sigset_t previous;
    BlockEndingSignals(&previous);
    struct termios now;
    if (IsTerminalModeKept() && tcgetattr(s_keyTerminal, &now) == 0 && !IsKeyMode(&now))
        ForgetTerminalMode();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// With the signals held back, so that a stop between reading the user's mode
// and keeping it can neither leave the key mode behind nor keep a stale mode.
static bool TakeKeyMode()
{
    sigset_t previous;
    BlockEndingSignals(&previous);
    struct termios user;
    if (!IsTerminalModeKept() && tcgetattr(s_keyTerminal, &user) == 0) {
        struct termios keys = user;
        keys.c_lflag &= ~(ICANON | ECHO);
        keys.c_cc[VMIN] = 0;
        keys.c_cc[VTIME] = 0;
        // TCSANOW: keys typed before now stay in the input.
        if (tcsetattr(s_keyTerminal, TCSANOW, &keys) == 0)
            KeepTerminalModeToRestore(s_keyTerminal, &user);
    }
    bool taken = IsTerminalModeKept();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return taken;
}

// The terminal, ready to hand over single keys; false when there is none or
// the process may not read it now.
static bool PrepareTerminal()
{
    if (!OpenTerminal())
        return false;
    if (TestAndClearContinued())
        ForgetModeReplacedByShell();
    if (!IsInForeground())
        return false;
    return IsTerminalModeKept() || TakeKeyMode();
}

// The next byte from the terminal, waiting up to milliseconds for it (-1: as
// long as it takes); -1 when none comes, or the terminal has gone or may not
// be read now.
static int ReadByte(int milliseconds)
{
    for (;;) {
        struct pollfd ready = {s_keyTerminal, POLLIN, 0};
        int polled = poll(&ready, 1, milliseconds);
        if (polled < 0 && errno == EINTR) {
            // Perhaps continued after a stop, with the user's mode back.
            if (!PrepareTerminal())
                return -1;
            continue;
        }
        if (polled <= 0)
            return -1;
        unsigned char byte;
        ssize_t got = read(s_keyTerminal, &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return -1;
    }
}

// How many bytes a UTF-8 character with this lead byte has.
static int CharacterLength(int lead)
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

static void TakeRestOfCharacter(int lead)
{
    for (int i = 1; i < CharacterLength(lead); ++i) {
        if (ReadByte(kSequenceWaitMilliseconds) < 0)
            return;
    }
}

// The bytes of an escape sequence after its Escape, through its final byte.
static void TakeRestOfEscape()
{
    int second = ReadByte(kSequenceWaitMilliseconds);
    if (second < 0)
        return;
    if (second == 'O') {
        ReadByte(kSequenceWaitMilliseconds);
        return;
    }
    if (second != '[') {
        TakeRestOfCharacter(second);
        return;
    }
    // CSI: parameter and intermediate bytes, then one final byte; the Linux
    // console's F1 to F5 send one more '[' before their letter.
    int next = ReadByte(kSequenceWaitMilliseconds);
    if (next == '[') {
        ReadByte(kSequenceWaitMilliseconds);
        return;
    }
    while (next >= 0x20 && next <= 0x3F)
        next = ReadByte(kSequenceWaitMilliseconds);
}

int _kbhit(void)
{
    if (!PrepareTerminal())
        return 0;
    int waiting = 0;
    return ioctl(s_keyTerminal, FIONREAD, &waiting) == 0 && waiting > 0;
}

int _getch(void)
{
    if (!PrepareTerminal())
        return -1;
    int first = ReadByte(-1);
    if (first == 0x1B)
        TakeRestOfEscape();
    else if (first >= 0)
        TakeRestOfCharacter(first);
    return first;
}
