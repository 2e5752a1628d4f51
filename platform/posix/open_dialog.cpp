// PLATFORM: everything but Windows.
// Stands in for GetOpenFileNameA. With an X display named by DISPLAY and
// zenity on the PATH, the user picks the file in the GTK file chooser;
// otherwise the controlling terminal asks for a path, and asks again, as the
// dialog stays open, while the name given is no existing file; with neither
// the dialog fails at once. A signal that ends the process ends zenity first
// (ending_signals.cpp).
// LIMITATIONS: only the first filter of the list is used, its pattern
// handed to zenity as it stands (one pattern, no "a;b" lists), and the
// terminal prompt names it without applying it. nFilterIndex is not read.
// A name must always be an existing file, as OFN_FILEMUSTEXIST asks, and
// OFN_HIDEREADONLY changes nothing. The chooser's title is zenity's own. A
// name is taken as typed, relative to the working directory; on the terminal
// a folder is refused like a missing file, where the dialog would open it.
// DEPENDENCIES: zenity (--file-selection, --file-filter), found on the PATH
// and started by posix_spawnp; open, read and write on /dev/tty; stat;
// ending_signals.cpp.
#include "platform/api/win32_dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/ending_signals.h"
#include "texts/texts.h"

extern char** environ;

static const size_t kLongestName = 4096;
static const size_t kFilterArgumentSize = 512;

static bool IsExistingFile(const char* name)
{
    struct stat info;
    return stat(name, &info) == 0 && !S_ISDIR(info.st_mode);
}

// The Windows dialog fails on a name longer than its buffer holds.
static bool FitsDialogBuffer(const OPENFILENAMEA* dialog, size_t length)
{
    return length <= kLongestName && length < dialog->nMaxFile;
}

// Checks a chosen name the way the Windows dialog would and hands it over.
// length counts the bytes the user gave, which may exceed what name holds.
static BOOL AcceptChosenName(OPENFILENAMEA* dialog, const char* name, size_t length)
{
    if (length == 0 || !FitsDialogBuffer(dialog, length) || !IsExistingFile(name))
        return 0;
    memcpy(dialog->lpstrFile, name, length + 1);
    return 1;
}

// Reads fd to its end; keeps what fits in buffer (size bytes) and gives the
// whole count.
static size_t ReadToEnd(int fd, char* buffer, size_t size)
{
    size_t total = 0;
    char discard[256];
    for (;;) {
        char* into = total < size ? buffer + total : discard;
        size_t room = total < size ? size - total : sizeof discard;
        ssize_t got = read(fd, into, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return total;
        total += (size_t)got;
    }
}

// Waits for the child to end and reaps it. Until then its process id cannot
// be reused, so the signal handlers may still end it by that id; they forget
// it before it is reaped.
static bool WaitForChild(pid_t child, int* status)
{
    siginfo_t info;
    while (waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR)
            break;
    }
    sigset_t previous;
    BlockEndingSignals(&previous);
    KeepChildToEnd(0);
    pid_t reaped;
    while ((reaped = waitpid(child, status, 0)) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return reaped == child;
}

// The first filter as zenity takes it, "text | pattern".
static bool MakeZenityFilter(const OPENFILENAMEA* dialog, char* filter)
{
    const char* text = dialog->lpstrFilter;
    const char* pattern = text + strlen(text) + 1;
    int written = snprintf(filter, kFilterArgumentSize, "--file-filter=%s | %s", text, pattern);
    return written > 0 && (size_t)written < kFilterArgumentSize;
}

// Shows zenity's chooser: the dialog's result, or -1 when zenity cannot be
// started (none on the PATH), so that the terminal may ask instead.
static int ChooseWithZenity(OPENFILENAMEA* dialog)
{
    char filter[kFilterArgumentSize];
    if (!MakeZenityFilter(dialog, filter))
        return 0;
    char* argv[] = {(char*)"zenity", (char*)"--file-selection", filter, nullptr};

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // GTK's warnings are not the program's to show: its standard error holds
    // only its own error lines.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Signals held back until the child is known to the handlers, which end
    // it; the child itself starts with the mask the program had.
    sigset_t previousMask;
    BlockEndingSignals(&previousMask);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &previousMask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child;
    int failed = posix_spawnp(&child, "zenity", &actions, &attributes, argv, environ);
    if (!failed)
        KeepChildToEnd(child);
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (failed) {
        close(pipeEnds[0]);
        return failed == ENOENT ? -1 : 0;
    }

    char name[kLongestName + 2];
    size_t length = ReadToEnd(pipeEnds[0], name, sizeof name - 1);
    close(pipeEnds[0]);
    int status;
    bool ended = WaitForChild(child, &status);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;

    if (length > 0 && length < sizeof name && name[length - 1] == '\n')
        --length;
    name[length < sizeof name ? length : sizeof name - 1] = '\0';
    return AcceptChosenName(dialog, name, length);
}

static void WriteAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= (size_t)written;
    }
}

// Reads one line into name (kLongestName + 1 bytes), one byte at a time:
// whatever is typed after the line stays in the terminal for the key that
// ends the display. Gives the line's length, which may exceed what name
// holds, or -1 at the end of input.
static long ReadAnswer(int tty, char* name)
{
    size_t length = 0;
    for (;;) {
        char c;
        ssize_t got = read(tty, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        if (c == '\n' || c == '\r')
            break;
        if (length < kLongestName)
            name[length] = c;
        ++length;
    }
    name[length < kLongestName ? length : kLongestName] = '\0';
    return (long)length;
}

static BOOL AskOnTerminal(OPENFILENAMEA* dialog)
{
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return 0;
    const char* filter = dialog->lpstrFilter;
    char name[kLongestName + 1];
    for (;;) {
        WriteAll(tty, kTextAskFileBegin, sizeof kTextAskFileBegin - 1);
        WriteAll(tty, filter, strlen(filter));
        WriteAll(tty, kTextAskFileEnd, sizeof kTextAskFileEnd - 1);
        long length = ReadAnswer(tty, name);
        if (length < 0) {
            // End of input cancels; the next output starts on a line of its own.
            WriteAll(tty, "\n", 1);
            close(tty);
            return 0;
        }
        // The dialog stays open on a name that is no file; an empty or too
        // long one ends it.
        if (length > 0 && FitsDialogBuffer(dialog, (size_t)length) && !IsExistingFile(name)) {
            WriteAll(tty, kTextAskFileNotFound, sizeof kTextAskFileNotFound - 1);
            continue;
        }
        close(tty);
        return AcceptChosenName(dialog, name, (size_t)length);
    }
}

BOOL GetOpenFileNameA(OPENFILENAMEA* dialog)
{
    const char* display = getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
        int chosen = ChooseWithZenity(dialog);
        if (chosen >= 0)
            return chosen;
    }
    return AskOnTerminal(dialog);
}
