// PLATFORM: everything but Windows.
// The one connection to the X display that the windows of the process share:
// opened on first use, every wait on it bounded, watched for loss, closed
// when the process ends.
// Xlib waits inside its own calls, for the connection's setup, for a reply,
// or for room to write, as long as the server lets it, with no time limit
// and no hook: a poll of the program's own on the connection cannot come
// between a request and the wait for its answer, which both happen inside
// one call. So every call that can wait is made with a POSIX timer armed
// (xlib_functions.h makes each mapped call so, and the open and close here
// are bounded alike): after 10 seconds in one call, and every second after
// that, the timer sends SIGALRM, whose handler shuts the connection's socket
// down. Xlib's waiting poll then wakes, reads the end of the connection and
// calls the I/O error handler, which ends the run with the line of the
// moment; a call that still returns ends it when the bound is taken off.
// Shutting a socket down needs only its descriptor, whatever its number. While
// XOpenDisplay runs, the connection's descriptor is not known yet; POSIX gives
// every new descriptor the lowest free number, so the connection takes one of
// the lowest numbers free when the open begins, and the handler shuts down
// the sockets among those that were not open then. The timer's SIGALRM is
// told from anyone else's by its origin (SI_TIMER) and its value; any other
// SIGALRM goes on to the action it had before, the ending signals' handler,
// which puts the terminal back and ends the process by that signal.
// SIGPIPE is held back during each such call: a write to a connection the
// server has closed is a lost display, reported as one, not the end of the
// process by that signal.
// A server that refuses the connection (no authorization, too many clients)
// has its reason written by Xlib's transport straight to descriptor 2, so
// during the open descriptor 2 is /dev/null: standard error holds the
// program's own line alone.
// LIMITATIONS: the display named by DISPLAY only, opened on first use and
// kept until the process ends; a failed open is not tried again. A display
// lost while the window is being made (it stops answering for 10 seconds, or
// ends the connection) gives the no-window line, as no display would; one
// lost while the program uses it (the server ends, closes the connection,
// fails a request, or leaves a call unanswered for 10 seconds, the closing
// at exit included) ends the run with the lost-display line and status -1:
// no window message could come any more. A failed request is a loss unless
// it names a window that another client has destroyed. One thread.
// DEPENDENCIES: xlib_functions.cpp (libX11), POSIX timers,
// signals, sockets and descriptors; ending_signals.cpp (the terminal put back,
// the ending signals' handler).
#include "platform/x11/x11_display.h"

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/posix/ending_signals.h"
#include "platform/x11/xlib_functions.h"
#include "texts/texts.h"

// How long the server may keep one call waiting: about as long as a Windows
// program waits for its display.
static const int kWaitSeconds = 10;
// The free descriptors, from the lowest up, that the connection being opened
// may take: its socket, and whatever the open holds besides at that moment
// (its authority file, a name lookup).
static const int kOpenedDescriptors = 64;

static Display* s_display;
static bool s_openTried;
// The connection's descriptor once open; -1 before and after.
static volatile sig_atomic_t s_connection = -1;
// While XOpenDisplay runs: the lowest free descriptor when it began, and
// which of the kOpenedDescriptors from there were open then (bit i for
// s_firstFreeDescriptor + i).
static volatile sig_atomic_t s_opening;
static int s_firstFreeDescriptor;
static uint64_t s_openBeforeOpen;
// Descriptor 2 as it was, while the open has it on /dev/null.
static int s_standardError = -1;

static timer_t s_timer;
static struct sigaction s_alarmActionBefore;
static sigset_t s_maskBeforeWait;
static volatile sig_atomic_t s_waitExpired;

static const char* s_lossLine = kTextNoWindow;
// Set once the run ends with a line: a connection found lost from then on
// (while it is closed at exit) needs no report.
static bool s_ending;
static bool s_closingAtExit;
static std::vector<XID> s_failedResources;
static std::vector<Window> s_goneWindows;

static void ShowStandardError()
{
    if (s_standardError < 0)
        return;
    dup2(s_standardError, STDERR_FILENO);
    close(s_standardError);
    s_standardError = -1;
}

static void HideStandardError()
{
    s_standardError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (s_standardError >= 0 && null >= 0)
        dup2(null, STDERR_FILENO);
    if (null >= 0)
        close(null);
}

// What the exit handlers still to come do, for a run that ends inside them
// (while the windows are freed and the display closed at exit), where exit
// may not be called again.
static void EndAtOnce()
{
    RestoreTerminalMode();
    fflush(stdout);
    fflush(stderr);
    _exit(-1);
}

// Through exit, so that the terminal is put back, the display closed and
// standard output written before the error line by their exit handlers.
static void EndRun(const char* line)
{
    s_ending = true;
    ShowStandardError();
    if (!s_closingAtExit) {
        fputs(line, stderr);
        exit(-1);
    }
    fflush(stdout);
    fputs(line, stderr);
    EndAtOnce();
}

// Xlib's own handler writes its message and ends the process with status 1,
// as Xlib does when this returns. A connection found lost again while it is
// closed after the run's line has nothing more to report.
static int OnConnectionLost(Display*)
{
    if (!s_ending)
        EndRun(s_lossLine);
    EndAtOnce();
    return 0;
}

// A request the server refused (the window gone, say). Xlib allows no call
// on the display from here, and ending the run would close it, so the next
// collection of events decides.
static int OnRequestFailed(Display*, XErrorEvent* error)
{
    s_failedResources.push_back(error->resourceid);
    return 0;
}

static bool IsSocket(int descriptor)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
}

// A connect still waiting has already been interrupted by the signal itself
// (the handler has no SA_RESTART); the sockets are shut down so that a wait
// on them ends.
static void ShutDownConnection()
{
    if (s_connection >= 0) {
        shutdown(s_connection, SHUT_RDWR);
        return;
    }
    if (!s_opening)
        return;
    for (int i = 0; i < kOpenedDescriptors; ++i) {
        int descriptor = s_firstFreeDescriptor + i;
        if ((s_openBeforeOpen >> i & 1) == 0 && IsSocket(descriptor))
            shutdown(descriptor, SHUT_RDWR);
    }
}

static bool IsIgnored(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

static void OnWaitTimer(int, siginfo_t* info, void*)
{
    if (info->si_code == SI_TIMER && info->si_value.sival_ptr == &s_timer) {
        s_waitExpired = 1;
        ShutDownConnection();
        return;
    }
    if (IsIgnored(s_alarmActionBefore))
        return;
    // Held back while this handler runs, the signal is delivered with the
    // action it had before as soon as the handler returns.
    sigaction(SIGALRM, &s_alarmActionBefore, nullptr);
    raise(SIGALRM);
}

// The ending signals are caught first, so that the action kept here is
// their handler, which another SIGALRM goes on to, and no later catching of
// them takes SIGALRM from the timer.
static bool StartWaitBound()
{
    CatchEndingSignals();
    struct sigevent expiry = {};
    expiry.sigev_notify = SIGEV_SIGNAL;
    expiry.sigev_signo = SIGALRM;
    expiry.sigev_value.sival_ptr = &s_timer;
    if (timer_create(CLOCK_MONOTONIC, &expiry, &s_timer) != 0)
        return false;
    struct sigaction action = {};
    action.sa_sigaction = OnWaitTimer;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &s_alarmActionBefore);
    return true;
}

static void StopWaitBound()
{
    timer_delete(s_timer);
    sigaction(SIGALRM, &s_alarmActionBefore, nullptr);
}

// A write to a connection that the server has already closed raises
// SIGPIPE, which would end the process by that signal before Xlib sees the
// error and reports the loss. So SIGPIPE is held back while a call talks to
// the server, and the one that the call's own write raised (the kernel sends
// it as from the process itself) is dropped afterwards; one sent by anyone
// else is raised again once the call is over.
static void DropOwnBrokenPipe()
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const struct timespec now = {0, 0};
    siginfo_t info;
    bool sentByOthers = false;
    while (sigtimedwait(&pipeSignal, &info, &now) == SIGPIPE) {
        if (info.si_code != SI_USER || info.si_pid != getpid())
            sentByOthers = true;
    }
    sigprocmask(SIG_SETMASK, &s_maskBeforeWait, nullptr);
    if (sentByOthers)
        raise(SIGPIPE);
}

void BeginServerWait()
{
    sigset_t alarmSignal;
    sigemptyset(&alarmSignal);
    sigaddset(&alarmSignal, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmSignal, &s_maskBeforeWait);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipeSignal, nullptr);
    // Then every second: a name with several addresses is tried one connect
    // after another, each of which may wait again.
    struct itimerspec bound = {};
    bound.it_value.tv_sec = kWaitSeconds;
    bound.it_interval.tv_sec = 1;
    timer_settime(s_timer, 0, &bound, nullptr);
}

void EndServerWait()
{
    struct itimerspec stopped = {};
    timer_settime(s_timer, 0, &stopped, nullptr);
    DropOwnBrokenPipe();
    if (s_waitExpired && !s_ending)
        EndRun(s_lossLine);
}

static void NoteDescriptorsBeforeOpen()
{
    s_firstFreeDescriptor = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (s_firstFreeDescriptor >= 0)
        close(s_firstFreeDescriptor);
    s_openBeforeOpen = 0;
    for (int i = 0; i < kOpenedDescriptors; ++i) {
        if (fcntl(s_firstFreeDescriptor + i, F_GETFD) != -1)
            s_openBeforeOpen |= (uint64_t)1 << i;
    }
}

static Display* OpenDisplayWithinBound()
{
    HideStandardError();
    NoteDescriptorsBeforeOpen();
    s_opening = s_firstFreeDescriptor >= 0;
    BeginServerWait();
    Display* display = Xlib().OpenDisplay(nullptr);
    if (display != nullptr)
        s_connection = ConnectionNumber(display);
    s_opening = 0;
    ShowStandardError();
    EndServerWait();
    return display;
}

// Closing also frees what Xlib holds for the connection, so that a run that
// showed a window ends with nothing left allocated.
static void CloseDisplayAtExit()
{
    BeginClosingAtExit();
    BeginServerWait();
    Xlib().CloseDisplay(s_display);
    s_display = nullptr;
    s_connection = -1;
    EndServerWait();
    StopWaitBound();
}

Display* OpenX11Display()
{
    if (s_display != nullptr || s_openTried)
        return s_display;
    s_openTried = true;
    if (!LoadXlib() || !StartWaitBound())
        return nullptr;
    XSetErrorHandler(OnRequestFailed);
    XSetIOErrorHandler(OnConnectionLost);
    Display* display = OpenDisplayWithinBound();
    if (display == nullptr) {
        StopWaitBound();
        return nullptr;
    }
    s_display = display;
    atexit(CloseDisplayAtExit);
    return s_display;
}

void BeginClosingAtExit()
{
    s_closingAtExit = true;
}

void MarkWindowShown()
{
    s_lossLine = kTextDisplayLost;
}

void NoteWindowGone(Window window)
{
    s_goneWindows.push_back(window);
}

void EndRunIfRequestFailed()
{
    for (XID resource : s_failedResources) {
        if (std::find(s_goneWindows.begin(), s_goneWindows.end(), resource) == s_goneWindows.end())
            EndRun(kTextDisplayLost);
    }
    s_failedResources.clear();
}
