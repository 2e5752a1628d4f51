// PLATFORM: everything but Windows.
// Console key presses from the controlling terminal (/dev/tty), so that they
// are seen whatever standard input is. A console hands keys over one by one
// without echoing them, so the first call puts the terminal into
// non-canonical, no-echo mode, and the mode it had is put back when the
// process ends, normally or by SIGINT, SIGTERM, SIGHUP or SIGQUIT (which then
// end it as they would have).
// LIMITATIONS: a key press is whatever bytes one key sends: a character (one
// UTF-8 sequence), or a whole escape sequence for a cursor, function or
// editing key, or Escape followed by one character for Alt with that key;
// _getch gives the key's first byte, not the two codes of an extended key.
// Without a controlling terminal there is never a key, and _getch gives -1,
// as it does when the terminal goes away while it waits.
// While the process is in the background it sees no keys, and the mode is
// first changed once it is in the foreground. A stop (Ctrl+Z) leaves the mode
// as it is to the shell.
// DEPENDENCIES: POSIX termios, poll and signals.
#include "platform/console_keys.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

// How long the rest of an escape sequence may take to arrive after its first
// byte; a terminal sends a key's bytes together, so only a lone Escape waits
// this long.
static const int kSequenceWaitMilliseconds = 30;
static const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static const int kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

static int s_terminal = -1;
static bool s_opened;
static bool s_restoreArranged;
static volatile sig_atomic_t s_modeChanged;
static struct termios s_savedMode;
static struct sigaction s_previousActions[kEndingSignalCount];
static unsigned char s_input[64];
static size_t s_inputLength;

// Also called from signal handlers, so only async-signal-safe calls; the
// write is allowed from the background, where it would otherwise stop us.
static void RestoreTerminalMode()
{
    if (!s_modeChanged)
        return;
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTTOU);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    tcsetattr(s_terminal, TCSANOW, &s_savedMode);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    s_modeChanged = 0;
}

static void RestoreTerminalModeAtExit()
{
    RestoreTerminalMode();
}

static void RestoreTerminalModeAndResignal(int signal)
{
    RestoreTerminalMode();
    for (int i = 0; i < kEndingSignalCount; ++i) {
        if (kEndingSignals[i] == signal)
            sigaction(signal, &s_previousActions[i], nullptr);
    }
    // Blocked while this handler runs, delivered with the previous action as
    // soon as it returns.
    raise(signal);
}

static void CatchEndingSignals()
{
    for (int i = 0; i < kEndingSignalCount; ++i) {
        sigaction(kEndingSignals[i], nullptr, &s_previousActions[i]);
        // A signal the process was started ignoring stays ignored.
        if (s_previousActions[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = RestoreTerminalModeAndResignal;
        sigemptyset(&action.sa_mask);
        sigaction(kEndingSignals[i], &action, nullptr);
    }
}

static bool IsInForeground()
{
    return tcgetpgrp(s_terminal) == getpgrp();
}

// The terminal, ready to hand over single keys; false when there is none or
// the process may not read it now.
static bool PrepareTerminal()
{
    if (!s_opened) {
        s_opened = true;
        s_terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s_terminal >= 0 && tcgetattr(s_terminal, &s_savedMode) != 0) {
            close(s_terminal);
            s_terminal = -1;
        }
    }
    if (s_terminal < 0 || !IsInForeground())
        return false;
    if (!s_modeChanged) {
        struct termios mode = s_savedMode;
        mode.c_lflag &= ~(ICANON | ECHO);
        mode.c_cc[VMIN] = 0;
        mode.c_cc[VTIME] = 0;
        if (!s_restoreArranged) {
            s_restoreArranged = true;
            atexit(RestoreTerminalModeAtExit);
            CatchEndingSignals();
        }
        // TCSANOW: keys typed before now stay in the input.
        if (tcsetattr(s_terminal, TCSANOW, &mode) != 0)
            return false;
        s_modeChanged = 1;
    }
    return true;
}

// Adds what the terminal has to the buffered input, waiting up to
// milliseconds for something to arrive (-1: as long as it takes). False once
// the terminal has gone (hung up or failing).
static bool ReadTerminal(int milliseconds)
{
    if (s_inputLength == sizeof s_input)
        return true;
    struct pollfd ready = {s_terminal, POLLIN, 0};
    int polled = poll(&ready, 1, milliseconds);
    if (polled < 0)
        return errno == EINTR;
    if (polled == 0)
        return true;
    ssize_t count = read(s_terminal, s_input + s_inputLength, sizeof s_input - s_inputLength);
    if (count > 0) {
        s_inputLength += (size_t)count;
        return true;
    }
    return count < 0 && (errno == EINTR || errno == EAGAIN);
}

// The byte at index, waiting briefly for it when the key's bytes have not
// all arrived yet; -1 when it does not come.
static int InputByte(size_t index)
{
    if (index >= s_inputLength)
        ReadTerminal(kSequenceWaitMilliseconds);
    return index < s_inputLength ? s_input[index] : -1;
}

// How many bytes a UTF-8 character with this lead byte has.
static size_t CharacterLength(int lead)
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// The bytes of the character that starts at index, all of them arrived
// unless the terminal stopped sending in the middle.
static size_t WholeCharacterLength(size_t index)
{
    size_t length = CharacterLength(s_input[index]);
    InputByte(index + length - 1);
    return length;
}

// The length of the key press that starts at index: one character, or an
// escape sequence through its final byte.
static size_t KeyLength(size_t index)
{
    if (s_input[index] != 0x1B)
        return WholeCharacterLength(index);
    int second = InputByte(index + 1);
    if (second == -1)
        return 1;
    if (second == 'O')
        return InputByte(index + 2) == -1 ? 2 : 3;
    if (second != '[')
        return 1 + WholeCharacterLength(index + 1);
    // CSI: parameter and intermediate bytes, then one final byte; the Linux
    // console's F1 to F5 send one more '[' before their letter.
    size_t length = 2;
    if (InputByte(index + length) == '[')
        ++length;
    for (;;) {
        int next = InputByte(index + length);
        if (next == -1)
            return length;
        ++length;
        if (next >= 0x40 && next <= 0x7E)
            return length;
        if (next < 0x20 || next > 0x3F)
            return length - 1;
    }
}

int _kbhit(void)
{
    if (!PrepareTerminal())
        return 0;
    if (s_inputLength == 0)
        ReadTerminal(0);
    return s_inputLength > 0;
}

int _getch(void)
{
    if (!PrepareTerminal())
        return -1;
    while (s_inputLength == 0) {
        if (!ReadTerminal(-1))
            return -1;
    }
    int first = s_input[0];
    size_t length = KeyLength(0);
    if (length > s_inputLength)
        length = s_inputLength;
    memmove(s_input, s_input + length, s_inputLength - length);
    s_inputLength -= length;
    return first;
}
