// PLATFORM: everything but Windows.
// Stands in for GetOpenFileNameA. With an X display named by DISPLAY and
// zenity on the PATH, the user picks the file in the GTK file chooser;
// otherwise the controlling terminal asks for a path, and asks again, as the
// dialog stays open, while the name given is no existing file; with neither
// the dialog fails at once. zenity runs in a process group of its own, as a
// dialog of the process would leave nothing behind: its answer is taken when
// it exits (a child it leaves, of a wrapper script say, may hold its output
// open for ever), and then whatever is left of its group is ended; a signal
// that ends the process ends the group first (process_end.cpp).
// LIMITATIONS: only the first filter of the list is used, its pattern
// handed to zenity with each letter in either case, as Windows matches a
// name (one pattern, no "a;b" lists), and the terminal prompt names it
// without applying it. nFilterIndex is not read.
// A name must always be an existing file, as OFN_FILEMUSTEXIST asks, and
// OFN_HIDEREADONLY changes nothing. The chooser is titled as Windows titles
// its dialog, in Japanese or else in English by the language of the user's
// messages (Windows's speaks the system's, in any of its languages), and
// opens on the working directory, as Windows's does. On the terminal a name
// is taken as typed when a file has it, and otherwise as a shell would read
// it (typed_name.cpp), so that a file dragged into the terminal opens; either
// is relative to the working directory. There a folder is refused like a
// missing file, where the dialog would open it.
// zenity refuses an argument that is not ASCII (the filter's text, the
// Japanese title) where the locale's character set is not UTF-8 (C, POSIX,
// no locale at all); there it runs with LC_CTYPE C.UTF-8, what LC_ALL set
// for every category set by LANG instead, and where C.UTF-8 is missing the
// terminal asks.
// A process that leaves zenity's group (setsid, setpgid) is not followed.
// zenity's standard input is /dev/null: in the background of the terminal a
// read there would stop it. A stop of the program (Ctrl+Z) leaves zenity's
// window open; its answer is taken once the program is continued.
// DEPENDENCIES: zenity (--file-selection, --title, --filename, --file-filter),
// found on the PATH and started by posix_spawnp in a group of its own; poll,
// waitid, killpg and Linux's pidfd_open (where it is missing, as under
// valgrind, the exit is looked for every 50 ms); newlocale and nl_langinfo_l;
// getcwd; open, read and write on /dev/tty; stat; process_end.cpp,
// typed_name.cpp.
#include "platform/api/win32_dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/process_end.h"
#include "platform/posix/typed_name.h"

extern char** environ;

// The terminal's own texts, as the Windows dialog shows its own and not the
// program's: the question, around the selected filter's display text, and
// the answer to a name that is no existing file. In UTF-8, as the program's
// texts are on Linux.
static const char kAskFileBegin[] = "開く [";
static const char kAskFileEnd[] = "]: ";
static const char kAskFileNotFound[] = "ファイルが見つかりません。ファイル名を確認してください。\n";
// The Windows dialog's own title on a Japanese system and on an English one.
static const char kTitleJapanese[] = "開く";
static const char kTitleEnglish[] = "Open";

// The locale zenity reads its arguments in where the user's is no UTF-8 one.
static const char kUtf8CtypeEntry[] = "LC_CTYPE=C.UTF-8";
static const char* const kUtf8Locale = kUtf8CtypeEntry + sizeof "LC_CTYPE=" - 1;

static const size_t kLongestName = 4096;
static const size_t kFilterArgumentSize = 512;
static const size_t kFolderArgumentSize = kLongestName + 16;
static const int kExitPollMilliseconds = 50;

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

// Reads what fd (non-blocking) holds now, keeping what fits in buffer (size
// bytes) and counting all of it in *total. False once fd has reached its end
// or failed.
static bool ReadAvailable(int fd, char* buffer, size_t size, size_t* total)
{
    char discard[256];
    for (;;) {
        char* into = *total < size ? buffer + *total : discard;
        size_t room = *total < size ? size - *total : sizeof discard;
        ssize_t got = read(fd, into, room);
        if (got > 0) {
            *total += (size_t)got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// A descriptor that becomes readable when the child exits, or -1 where the
// system has none.
static int OpenExitNotice(pid_t child)
{
#ifdef SYS_pidfd_open
    return (int)syscall(SYS_pidfd_open, child, 0);
#else
    (void)child;
    return -1;
#endif
}

// Collects what the child writes to output (non-blocking) until the child
// exits, keeping what fits in buffer (size bytes); gives the whole count.
// Everything the child wrote before its exit is in the pipe by then. The
// child is left unreaped.
static size_t ReadUntilExit(pid_t child, int output, char* buffer, size_t size)
{
    int exitNotice = OpenExitNotice(child);
    size_t total = 0;
    bool outputOpen = true;
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        bool asked = waitid(P_PID, (id_t)child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno == EINTR;
        if (outputOpen)
            outputOpen = ReadAvailable(output, buffer, size, &total);
        if (!asked || info.si_pid == child)
            break;
        // Ending signals are caught here: a handler ends the child and the
        // process, and the others (SIGCONT) only wake the wait.
        struct pollfd waits[2] = {{outputOpen ? output : -1, POLLIN, 0}, {exitNotice, POLLIN, 0}};
        poll(waits, 2, exitNotice >= 0 ? -1 : kExitPollMilliseconds);
    }
    if (exitNotice >= 0)
        close(exitNotice);
    return total;
}

// The first filter as zenity takes it, "text | pattern", each ASCII letter
// of the pattern as a class of its two cases ("*.[bB][mM][pP]"): GTK matches
// a pattern byte for byte, Windows without regard to case.
static bool MakeZenityFilter(const OPENFILENAMEA* dialog, char* filter)
{
    const char* text = dialog->lpstrFilter;
    int written = snprintf(filter, kFilterArgumentSize, "--file-filter=%s | ", text);
    if (written <= 0 || (size_t)written >= kFilterArgumentSize)
        return false;
    size_t length = (size_t)written;
    for (const char* c = text + strlen(text) + 1; *c != '\0'; ++c) {
        bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (length + (letter ? 4 : 1) >= kFilterArgumentSize)
            return false;
        if (letter) {
            filter[length++] = '[';
            filter[length++] = (char)(*c | 0x20);
            filter[length++] = (char)(*c & ~0x20);
            filter[length++] = ']';
        } else {
            filter[length++] = *c;
        }
    }
    filter[length] = '\0';
    return true;
}

// Whether the locale's character set, as name gives it to setlocale ("" for
// the one the environment sets), is UTF-8.
static bool IsUtf8Locale(const char* name)
{
    locale_t locale = newlocale(LC_CTYPE_MASK, name, (locale_t)0);
    if (locale == (locale_t)0)
        return false;
    bool utf8 = strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    freelocale(locale);
    return utf8;
}

static bool HasName(const char* entry, const char* name)
{
    size_t length = strlen(name);
    return strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// The program's environment where its locale's character set is UTF-8,
// else a copy with LC_CTYPE set to kUtf8Locale and, when LC_ALL set every
// category, LANG set to it in its place, so that every other category is as
// it was; the copy and its LANG entry are one block. Null where that cannot
// be made, kUtf8Locale missing among them.
static char** MakeZenityEnvironment()
{
    if (IsUtf8Locale(""))
        return environ;
    if (!IsUtf8Locale(kUtf8Locale))
        return nullptr;
    const char* all = getenv("LC_ALL");
    bool allSet = all != nullptr && *all != '\0';
    size_t count = 0;
    while (environ[count] != nullptr)
        ++count;
    size_t languageSize = allSet ? strlen(all) + sizeof "LANG=" : 0;
    char** entries = (char**)malloc((count + 3) * sizeof *entries + languageSize);
    if (entries == nullptr)
        return nullptr;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const char* entry = environ[i];
        bool overridden = allSet && (strncmp(entry, "LC_", 3) == 0 || HasName(entry, "LANG"));
        if (!overridden && !HasName(entry, "LC_CTYPE"))
            entries[kept++] = environ[i];
    }
    entries[kept++] = (char*)kUtf8CtypeEntry;
    if (allSet) {
        char* language = (char*)(entries + count + 3);
        snprintf(language, languageSize, "LANG=%s", all);
        entries[kept++] = language;
    }
    entries[kept] = nullptr;
    return entries;
}

static void FreeZenityEnvironment(char** environment)
{
    if (environment != environ)
        free(environment);
}

// The title in the language of the user's messages: the first of LC_ALL,
// LC_MESSAGES and LANG that is set names it, as for any program.
static const char* ChooseTitle()
{
    static const char* const kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* variable : kLocaleVariables) {
        const char* locale = getenv(variable);
        if (locale != nullptr && *locale != '\0')
            return strncmp(locale, "ja", 2) == 0 ? kTitleJapanese : kTitleEnglish;
    }
    return kTitleEnglish;
}

// The working directory as zenity takes a folder to open on; false when it
// cannot be told, and zenity opens on its own choice.
static bool MakeZenityFolder(char* folder)
{
    char directory[kLongestName + 1];
    if (getcwd(directory, sizeof directory) == nullptr)
        return false;
    int written = snprintf(folder, kFolderArgumentSize, "--filename=%s/", directory);
    return written > 0 && (size_t)written < kFolderArgumentSize;
}

// Shows zenity's chooser: the dialog's result, or -1 when zenity cannot be
// started (none on the PATH, or no UTF-8 locale for it where it needs one),
// so that the terminal may ask instead.
static int ChooseWithZenity(OPENFILENAMEA* dialog)
{
    char filter[kFilterArgumentSize];
    if (!MakeZenityFilter(dialog, filter))
        return 0;
    char** environment = MakeZenityEnvironment();
    if (environment == nullptr)
        return -1;
    char title[64];
    snprintf(title, sizeof title, "--title=%s", ChooseTitle());
    char folder[kFolderArgumentSize];
    char* argv[6] = {(char*)"zenity", (char*)"--file-selection", title};
    int count = 3;
    if (MakeZenityFolder(folder))
        argv[count++] = folder;
    argv[count] = filter;

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        FreeZenityEnvironment(environment);
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // GTK's warnings are not the program's to show: its standard error holds
    // only its own error lines.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Signals held back until the child is known to the handlers, which end
    // its group; the child itself starts with the mask the program had, as
    // the leader of a group of its own.
    sigset_t previousMask;
    BlockEndingSignals(&previousMask);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &previousMask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t child;
    int failed = posix_spawnp(&child, "zenity", &actions, &attributes, argv, environment);
    if (!failed)
        KeepChildToEnd(child);
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    FreeZenityEnvironment(environment);
    close(pipeEnds[1]);
    if (failed) {
        close(pipeEnds[0]);
        return failed == ENOENT ? -1 : 0;
    }

    char name[kLongestName + 2];
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    size_t length = ReadUntilExit(child, pipeEnds[0], name, sizeof name - 1);
    close(pipeEnds[0]);
    int status;
    bool ended = EndKeptChild(child, &status);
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

// The name an answer of length bytes means, in place of it in name: the
// answer itself when a file has that name (one really named it's.bmp, say),
// else the name a shell would read in it when a file has that one. Gives the
// name's length.
static size_t MeantName(char* name, size_t length)
{
    if (IsExistingFile(name))
        return length;
    char read[kLongestName + 1];
    if (!ReadTypedName(name, read, sizeof read) || !IsExistingFile(read))
        return length;
    length = strlen(read);
    memcpy(name, read, length + 1);
    return length;
}

static BOOL AskOnTerminal(OPENFILENAMEA* dialog)
{
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return 0;
    const char* filter = dialog->lpstrFilter;
    char name[kLongestName + 1];
    for (;;) {
        WriteAll(tty, kAskFileBegin, sizeof kAskFileBegin - 1);
        WriteAll(tty, filter, strlen(filter));
        WriteAll(tty, kAskFileEnd, sizeof kAskFileEnd - 1);
        long answered = ReadAnswer(tty, name);
        if (answered < 0) {
            // End of input cancels; the next output starts on a line of its own.
            WriteAll(tty, "\n", 1);
            close(tty);
            return 0;
        }
        size_t length = (size_t)answered;
        if (length > 0 && length <= kLongestName)
            length = MeantName(name, length);
        // The dialog stays open on a name that is no file; an empty or too
        // long one ends it.
        if (length > 0 && FitsDialogBuffer(dialog, length) && !IsExistingFile(name)) {
            WriteAll(tty, kAskFileNotFound, sizeof kAskFileNotFound - 1);
            continue;
        }
        close(tty);
        return AcceptChosenName(dialog, name, length);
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
