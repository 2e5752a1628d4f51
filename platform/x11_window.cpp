// PLATFORM: everything but Windows.
// Top-level windows as X windows: CreateWindowExA, the default window
// procedure, and the X events that become window messages.
// LIMITATIONS: overlapped top-level windows of a given size only (no parent,
// no menu, no popup or extended style); the X window is the client area, and the window
// manager draws the frame; no creation, sizing, focus, mouse or keyboard
// messages: an exposure becomes WM_PAINT, the window manager's close request
// and Alt+F4 in the window become WM_CLOSE, and other keys typed into the
// window are dropped, as the default handling would ignore them; the window
// cannot be resized; the display is opened on the first CreateWindowExA and
// closed when the process ends, with the windows still open. A display that
// does not answer within 10 seconds is no display (the bound holds while the
// descriptors the connection may take are below 1024). A display that is
// lost while the program uses it (the server ends, closes the connection or
// fails a request) ends the run with one error line and status -1: no
// window message could come any more.
// DEPENDENCIES: Xlib 1.7 or later (the display named by DISPLAY), POSIX
// timers, signals and sockets, the C++ standard library.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "platform/window_records.h"
#include "texts/texts.h"

// How long the server may take to accept the connection and answer its
// setup: about as long as a Windows program waits for its display.
static const int kOpenTimeoutSeconds = 10;
// The descriptors looked at for the connection while it is being opened.
static const int kWatchedDescriptors = 1024;

static Display* s_display;
static Atom s_wmProtocols;
static Atom s_wmDeleteWindow;
static Atom s_netWmName;
static Atom s_utf8String;
// The live windows, newest first; those still open when the process ends go
// with the display.
static HWND s_windows;

static bool s_socketBeforeOpen[kWatchedDescriptors];
static volatile sig_atomic_t s_openExpired;
static bool s_opening;
// Set while the display is closed: a connection found lost then needs no
// report.
static bool s_closing;
static bool s_requestFailed;

// Through exit, so that the terminal is put back and the display closed by
// their exit handlers.
static void EndRunOnFault(const char* message)
{
    // Standard output's lines come before the error, as at any other end.
    fflush(stdout);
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

static void CloseDisplayAtExit()
{
    s_closing = true;
    // Windows takes a process's windows away when it ends; here the records
    // and their drawing state go with the display.
    while (s_windows != nullptr) {
        HWND window = s_windows;
        s_windows = window->next;
        XFreeGC(s_display, window->dc.gc);
        delete window;
    }
    XCloseDisplay(s_display);
    s_display = nullptr;
}

static bool OpenDisplay()
{
    if (s_display != nullptr)
        return true;
    XSetErrorHandler(OnRequestFailed);
    XSetIOErrorHandler(OnConnectionLost);
    Display* display = OpenDisplayWithinTimeout();
    if (display == nullptr)
        return false;
    XSetIOErrorExitHandler(display, CarryOnWithLostConnection, nullptr);
    s_display = display;
    if (s_openExpired) {
        // The server answered just as the timer shut the connection down.
        s_closing = true;
        XCloseDisplay(display);
        s_display = nullptr;
        s_closing = false;
        return false;
    }
    atexit(CloseDisplayAtExit);
    s_wmProtocols = XInternAtom(s_display, "WM_PROTOCOLS", False);
    s_wmDeleteWindow = XInternAtom(s_display, "WM_DELETE_WINDOW", False);
    s_netWmName = XInternAtom(s_display, "_NET_WM_NAME", False);
    s_utf8String = XInternAtom(s_display, "UTF8_STRING", False);
    return true;
}

// Window titles are in the ANSI code page, which here is UTF-8; both the old
// and the extended title property carry it as such.
static void SetWindowTitle(Window window, LPCSTR title)
{
    const unsigned char* bytes = (const unsigned char*)(title != nullptr ? title : "");
    int length = (int)strlen((const char*)bytes);
    XChangeProperty(s_display, window, XA_WM_NAME, s_utf8String, 8, PropModeReplace, bytes, length);
    XChangeProperty(s_display, window, s_netWmName, s_utf8String, 8, PropModeReplace, bytes, length);
}

static void SetWindowClassHint(Window window, LPCSTR className)
{
    XClassHint hint;
    hint.res_name = program_invocation_short_name;
    hint.res_class = (char*)className;
    XSetClassHint(s_display, window, &hint);
}

// A window without a sizing border keeps the size it was made with.
static void SetFixedSize(Window window, int x, int y, bool placed, int width, int height)
{
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
        return;
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    if (placed) {
        hints->flags |= PPosition;
        hints->x = x;
        hints->y = y;
    }
    XSetWMNormalHints(s_display, window, hints);
    XFree(hints);
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu, HINSTANCE,
                            void*)
{
    const WindowClass* windowClass = className != nullptr ? FindWindowClass(className) : nullptr;
    if (windowClass == nullptr || exStyle != 0 || parent != nullptr || menu != nullptr ||
        (style & (WS_CHILD | WS_POPUP)) != 0 || width == CW_USEDEFAULT || height == CW_USEDEFAULT)
        return nullptr;
    if (!OpenDisplay())
        return nullptr;

    // An overlapped window always has a caption and a dialog frame around
    // its client area.
    int clientWidth = std::clamp(width - 2 * GetSystemMetrics(SM_CXDLGFRAME), 1, kLargestWindowSide);
    int clientHeight = std::clamp(height - 2 * GetSystemMetrics(SM_CYDLGFRAME) - GetSystemMetrics(SM_CYCAPTION),
                                  1, kLargestWindowSide);
    bool placed = x != CW_USEDEFAULT;
    if (!placed)
        x = y = 0;

    int screen = DefaultScreen(s_display);
    XSetWindowAttributes attributes = {};
    // No background: like a class without a brush, nothing is erased before
    // a paint.
    attributes.background_pixmap = None;
    attributes.event_mask = ExposureMask | KeyPressMask;
    unsigned long mask = CWBackPixmap | CWEventMask;
    if (windowClass->cursor != nullptr) {
        attributes.cursor = XCreateFontCursor(s_display, windowClass->cursor->fontShape);
        mask |= CWCursor;
    }
    Window xWindow = XCreateWindow(s_display, RootWindow(s_display, screen), x, y, clientWidth,
                                   clientHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   mask, &attributes);
    SetWindowTitle(xWindow, windowName);
    SetWindowClassHint(xWindow, windowClass->name.c_str());
    SetFixedSize(xWindow, x, y, placed, clientWidth, clientHeight);
    XSetWMProtocols(s_display, xWindow, &s_wmDeleteWindow, 1);

    HWND window = new HWND__;
    window->xWindow = xWindow;
    window->procedure = windowClass->procedure;
    window->needsPaint = false;
    window->dc.display = s_display;
    window->dc.drawable = xWindow;
    window->dc.gc = XCreateGC(s_display, xWindow, 0, nullptr);
    window->dc.visual = DefaultVisual(s_display, screen);
    window->dc.depth = DefaultDepth(s_display, screen);
    window->dc.width = clientWidth;
    window->dc.height = clientHeight;
    window->next = s_windows;
    s_windows = window;

    if ((style & WS_VISIBLE) != 0)
        XMapWindow(s_display, xWindow);
    XFlush(s_display);
    return window;
}

bool IsLiveWindow(HWND window)
{
    for (HWND live = s_windows; live != nullptr; live = live->next) {
        if (live == window)
            return true;
    }
    return false;
}

static void UnlinkWindowRecord(HWND window)
{
    HWND* link = &s_windows;
    while (*link != window)
        link = &(*link)->next;
    *link = window->next;
}

static void DestroyWindowRecord(HWND window)
{
    window->procedure(window, WM_DESTROY, 0, 0);
    UnlinkWindowRecord(window);
    XFreeGC(s_display, window->dc.gc);
    XDestroyWindow(s_display, window->xWindow);
    XFlush(s_display);
    delete window;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_CLOSE:
        if (IsLiveWindow(window))
            DestroyWindowRecord(window);
        return 0;
    case WM_PAINT: {
        // Whoever leaves painting to the default still validates the window,
        // or WM_PAINT would come back at once.
        PAINTSTRUCT paint;
        if (BeginPaint(window, &paint) != nullptr)
            EndPaint(window, &paint);
        return 0;
    }
    default:
        return 0;
    }
}

static HWND FindWindowRecord(Window xWindow)
{
    for (HWND window = s_windows; window != nullptr; window = window->next) {
        if (window->xWindow == xWindow)
            return window;
    }
    return nullptr;
}

static bool IsAltF4(XKeyEvent* event)
{
    return (event->state & Mod1Mask) != 0 && XLookupKeysym(event, 0) == XK_F4;
}

void CollectDisplayEvents()
{
    if (s_display == nullptr)
        return;
    while (XPending(s_display) > 0) {
        XEvent event;
        XNextEvent(s_display, &event);
        HWND window = FindWindowRecord(event.xany.window);
        if (window == nullptr)
            continue;
        switch (event.type) {
        case Expose:
            window->needsPaint = true;
            break;
        case ClientMessage:
            if (event.xclient.message_type == s_wmProtocols &&
                (Atom)event.xclient.data.l[0] == s_wmDeleteWindow)
                PostMessageA(window, WM_CLOSE, 0, 0);
            break;
        case KeyPress:
            if (IsAltF4(&event.xkey))
                PostMessageA(window, WM_CLOSE, 0, 0);
            break;
        default:
            break;
        }
    }
    if (s_requestFailed)
        EndRunOnFault(kTextDisplayLost);
}

HWND FindWindowNeedingPaint()
{
    for (HWND window = s_windows; window != nullptr; window = window->next) {
        if (window->needsPaint)
            return window;
    }
    return nullptr;
}
