// PLATFORM: everything but Windows.
// The end of the process, in one place. A Windows console program leaves
// nothing behind however it ends: its console keeps its own input mode, the
// Open dialog runs inside the process, and the runtime writes redirected
// standard output before standard error. Here the terminal's mode and the
// chooser's child would outlive the process, and the C library would write
// standard error first, so:
// - a normal end (exit, or a return from main) runs this file's one exit
//   handler, after every other: the window system's release, then the
//   terminal's mode put back, then standard output written, then standard
//   error, so that both streams on one file or pipe read as on Windows;
// - every signal whose default action ends the process is caught: the
//   handler kills the child's process group, reaps the child, puts the
//   terminal's mode back, and raises the signal again with the action it
//   had before, so that the process ends by that signal as it would have
//   (with a core dump where the signal makes one and the limits allow it);
// - a stop (SIGTSTP, SIGTTIN, SIGTTOU) puts the mode back and then stops the
//   process; once it is continued, whoever changed the mode takes the
//   terminal again (see TestAndClearContinued).
// LIMITATIONS: SIGKILL and SIGSTOP cannot be caught: after SIGKILL the mode
// stays changed and the child's group runs on, and during a SIGSTOP the mode
// stays as the program set it. A crash that has used up the stack ends
// without the handler, which has no stack of its own. A process ended by a
// signal runs neither the window system's release nor the streams' writing:
// what the streams still hold is lost, as it is when a Windows process is
// ended at once. _exit ends it without them too. The window system's release
// runs inside exit, so it must not end the process itself; a second
// ReleaseAtProcessEnd replaces the first. One thread.
// DEPENDENCIES: POSIX signals (sigaction, sigprocmask, raise), termios
// (tcsetattr), killpg and waitpid; the C library's atexit and fflush.
#include "platform/posix/process_end.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

// Those whose default action ends the process, the real-time signals apart.
static const int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,  SIGXFSZ,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
static const int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

static bool s_caught;
static sigset_t s_caughtSet;
static struct sigaction s_previousActions[NSIG];
// The terminal whose mode the program changed, and the mode to put back.
static int s_keptModeTerminal = -1;
static struct termios s_keptTerminalMode;
static volatile sig_atomic_t s_terminalModeKept;
static volatile sig_atomic_t s_child;
static volatile sig_atomic_t s_continued;
static bool s_endTakenOver;
static void (*s_windowSystemRelease)(void);

static void RestoreTerminalMode(void)
{
    if (!s_terminalModeKept)
        return;
    int savedErrno = errno;
    // A process in the background may change the mode while SIGTTOU is held
    // back; otherwise the change would stop it.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTTOU);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    // TCSANOW: keys typed and not yet read stay in the input.
    tcsetattr(s_keptModeTerminal, TCSANOW, &s_keptTerminalMode);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    s_terminalModeKept = 0;
    errno = savedErrno;
}

// SIGKILL, as SIGTERM might be ignored and the wait would never end; the
// chooser has nothing to save. The whole group: the children of a wrapper
// script as well. Unreaped, the child keeps the group's id its own, so no
// other process can have taken it.
static bool KillAndReapGroup(pid_t child, int* status)
{
    killpg(child, SIGKILL);
    pid_t reaped;
    while ((reaped = waitpid(child, status, 0)) < 0 && errno == EINTR) {
    }
    return reaped == child;
}

static void EndChild()
{
    pid_t child = (pid_t)s_child;
    if (child <= 0)
        return;
    KillAndReapGroup(child, nullptr);
    s_child = 0;
}

static void UndoAndEnd(int signal)
{
    EndChild();
    RestoreTerminalMode();
    sigaction(signal, &s_previousActions[signal], nullptr);
    // Held back while this handler runs, the signal is delivered with its
    // previous action as soon as the handler returns, even after a fault.
    raise(signal);
}

static void UndoAndStop(int signal)
{
    int savedErrno = errno;
    RestoreTerminalMode();
    struct sigaction ours;
    sigaction(signal, &s_previousActions[signal], &ours);
    raise(signal);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    // The process stops inside this call and goes on from it once continued.
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    sigprocmask(SIG_BLOCK, &just, nullptr);
    sigaction(signal, &ours, nullptr);
    errno = savedErrno;
}

static void NoteContinued(int)
{
    s_continued = 1;
}

static void Catch(int signal, void (*handler)(int))
{
    sigaction(signal, nullptr, &s_previousActions[signal]);
    // An ignored signal (nohup, say) stays ignored.
    if (!(s_previousActions[signal].sa_flags & SA_SIGINFO) && s_previousActions[signal].sa_handler == SIG_IGN)
        return;
    struct sigaction action = {};
    action.sa_handler = handler;
    // No handler runs inside another; a stop and its continuing leave the
    // program's calls running rather than failing them.
    action.sa_mask = s_caughtSet;
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

static void FillCaughtSet()
{
    sigemptyset(&s_caughtSet);
    for (int signal : kEndingSignals)
        sigaddset(&s_caughtSet, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&s_caughtSet, signal);
    for (int signal : kStoppingSignals)
        sigaddset(&s_caughtSet, signal);
    sigaddset(&s_caughtSet, SIGCONT);
}

void CatchEndingSignals(void)
{
    if (s_caught)
        return;
    s_caught = true;
    FillCaughtSet();
    for (int signal : kEndingSignals)
        Catch(signal, UndoAndEnd);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        Catch(signal, UndoAndEnd);
    for (int signal : kStoppingSignals)
        Catch(signal, UndoAndStop);
    Catch(SIGCONT, NoteContinued);
}

void BlockEndingSignals(sigset_t* previous)
{
    CatchEndingSignals();
    sigprocmask(SIG_BLOCK, &s_caughtSet, previous);
}

void KeepTerminalModeToRestore(int terminal, const struct termios* mode)
{
    TakeOverProcessEnd();
    s_keptModeTerminal = terminal;
    s_keptTerminalMode = *mode;
    s_terminalModeKept = 1;
}

void ForgetTerminalMode(void)
{
    s_terminalModeKept = 0;
}

bool IsTerminalModeKept(void)
{
    return s_terminalModeKept != 0;
}

bool TestAndClearContinued(void)
{
    if (!s_continued)
        return false;
    s_continued = 0;
    return true;
}

void KeepChildToEnd(pid_t child)
{
    s_child = (sig_atomic_t)child;
}

bool EndKeptChild(pid_t child, int* status)
{
    sigset_t previous;
    BlockEndingSignals(&previous);
    s_child = 0;
    bool reaped = KillAndReapGroup(child, status);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return reaped;
}

// The one exit handler. Registered before any other, it runs after every
// other handler that might still print, and before the C library's own flush
// of all streams, which would write standard error first.
static void EndNormally()
{
    if (s_windowSystemRelease != nullptr)
        s_windowSystemRelease();
    RestoreTerminalMode();
    fflush(stdout);
    fflush(stderr);
}

void TakeOverProcessEnd(void)
{
    if (s_endTakenOver)
        return;
    s_endTakenOver = true;
    atexit(EndNormally);
}

void ReleaseAtProcessEnd(void (*release)(void))
{
    TakeOverProcessEnd();
    s_windowSystemRelease = release;
}
