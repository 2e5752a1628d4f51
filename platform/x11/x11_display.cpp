// PLATFORM: everything but Windows.
// The one connection to the X display that the windows of the process share:
// opened within a time bound, watched for loss, closed when the process ends.
// LIMITATIONS: the display named by DISPLAY only, opened on first use and
// kept until the process ends. A display that does not answer within 10
// seconds is no display (the bound holds while the descriptors the
// connection may take are below 1024). A display that is lost while the
// program uses it (the server ends, closes the connection or fails a
// request) ends the run with one error line and status -1: no window message
// could come any more.
// DEPENDENCIES: Xlib 1.7 or later, POSIX timers, signals and sockets.
#include "platform/x11/x11_display.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include "texts/texts.h"

// How long the server may take to accept the connection and answer its
// setup: about as long as a Windows program waits for its display.
static const int kOpenTimeoutSeconds = 10;
// The descriptors looked at for the connection while it is being opened.
static const int kWatchedDescriptors = 1024;

static Display* s_display;
static bool s_socketBeforeOpen[kWatchedDescriptors];
static volatile sig_atomic_t s_openExpired;
static bool s_opening;
// Set while the display is closed or the run ends: a connection found lost
// then needs no report.
static bool s_closing;
static bool s_requestFailed;

// Through exit, so that the terminal is put back, the display closed and
// standard output written before the error line by their exit handlers;
// from then on a lost connection is only closed.
static void EndRunOnFault(const char* message)
{
    s_closing = true;
    fputs(message, stderr);
    exit(-1);
}

// Xlib's own handler writes its message and ends the process with status 1.
// A connection lost while XOpenDisplay still sets it up (the server stopped
// answering after its setup) leaves no display that could be given back, so
// the run ends there as when no window could be made.
static int OnConnectionLost(Display*)
{
    if (s_opening)
        EndRunOnFault(kTextNoWindow);
    if (!s_closing)
        EndRunOnFault(kTextDisplayLost);
    return 0;
}

// Reached only when OnConnectionLost returns, that is while closing: Xlib
// then marks the display dead and lets XCloseDisplay free it.
static void CarryOnWithLostConnection(Display*, void*)
{
}

// A request the server refused (the window gone, say). Xlib allows no call
// on the display from here, and ending the run would close it, so the next
// collection of events ends the run.
static int OnRequestFailed(Display*, XErrorEvent*)
{
    s_requestFailed = true;
    return 0;
}

static bool IsSocket(int descriptor)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
}

// The timer's handler. The sockets opened since the timer was set can only
// be the connection being opened: shut down, they make Xlib's waiting read
// see the end of the connection, and the open fails. A connect still waiting
// has already been interrupted by the signal itself (no SA_RESTART).
static void FailPendingOpen(int)
{
    s_openExpired = 1;
    for (int descriptor = 0; descriptor < kWatchedDescriptors; ++descriptor) {
        if (!s_socketBeforeOpen[descriptor] && IsSocket(descriptor))
            shutdown(descriptor, SHUT_RDWR);
    }
}

// XOpenDisplay waits as long as the server lets it, for ever on a server
// that accepts the connection and never answers; a timer bounds it.
// The timer is deleted and the signal's action and mask put back before this
// returns, so nothing of it outlives the open.
static Display* OpenDisplayWithinTimeout()
{
    for (int descriptor = 0; descriptor < kWatchedDescriptors; ++descriptor)
        s_socketBeforeOpen[descriptor] = IsSocket(descriptor);

    struct sigaction action = {};
    action.sa_handler = FailPendingOpen;
    sigemptyset(&action.sa_mask);
    struct sigaction previousAction;
    sigaction(SIGALRM, &action, &previousAction);
    sigset_t alarmSignal, previousMask;
    sigemptyset(&alarmSignal);
    sigaddset(&alarmSignal, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmSignal, &previousMask);

    struct sigevent expiry = {};
    expiry.sigev_notify = SIGEV_SIGNAL;
    expiry.sigev_signo = SIGALRM;
    timer_t timer;
    bool timed = timer_create(CLOCK_MONOTONIC, &expiry, &timer) == 0;
    if (timed) {
        // Then every second: a name with several addresses is tried one
        // connect after another, each of which may wait again.
        struct itimerspec bound = {};
        bound.it_value.tv_sec = kOpenTimeoutSeconds;
        bound.it_interval.tv_sec = 1;
        timer_settime(timer, 0, &bound, nullptr);
    }
    s_openExpired = 0;
    s_opening = true;
    Display* display = XOpenDisplay(nullptr);
    s_opening = false;
    // A signal of the timer that expires now is handled before the deletion
    // returns, while the handler is still in place.
    if (timed)
        timer_delete(timer);
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGALRM, &previousAction, nullptr);
    return display;
}

// Closing also frees what Xlib holds for the connection, so that a run that
// showed a window ends with nothing left allocated.
static void CloseDisplayAtExit()
{
    s_closing = true;
    XCloseDisplay(s_display);
    s_display = nullptr;
}

Display* OpenX11Display()
{
    if (s_display != nullptr)
        return s_display;
    XSetErrorHandler(OnRequestFailed);
    XSetIOErrorHandler(OnConnectionLost);
    Display* display = OpenDisplayWithinTimeout();
    if (display == nullptr)
        return nullptr;
    XSetIOErrorExitHandler(display, CarryOnWithLostConnection, nullptr);
    if (s_openExpired) {
        // The server answered just as the timer shut the connection down.
        s_closing = true;
        XCloseDisplay(display);
        s_closing = false;
        return nullptr;
    }
    s_display = display;
    atexit(CloseDisplayAtExit);
    return s_display;
}

void EndRunIfRequestFailed()
{
    if (s_requestFailed)
        EndRunOnFault(kTextDisplayLost);
}
