// PLATFORM: everything but Windows.
// Top-level windows as X windows: CreateWindowExA, the default window
// procedure, and the X events that become requests for window messages.
// LIMITATIONS: overlapped top-level windows only, made as the program makes
// its one window: the extended style, parent, menu, instance and creation
// data are not read, the window is placed where the window manager puts it
// (CW_USEDEFAULT) and always shown at once (WS_VISIBLE). The X window is the
// client area, and the window manager draws the frame; the window cannot be
// resized. No creation, sizing, focus, mouse or keyboard messages: an
// exposure asks for WM_PAINT, the window manager's close request and Alt+F4
// in the window ask for WM_CLOSE, and other keys typed into the window are
// dropped, as the default handling would ignore them. The default handling
// acts on WM_CLOSE only (it destroys the window, which gets WM_DESTROY);
// painting is the window procedure's own. A window that another client
// destroys gets WM_DESTROY, as one the system destroys on Windows. Windows
// still open when the process ends are freed just before the display is
// closed.
// DEPENDENCIES: x11_display.cpp (the connection), window_classes.cpp, Xlib
// through xlib_functions.h, the C++ standard library.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/x11/window_records.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/xlib_functions.h"

static Display* s_display;
static Atom s_wmProtocols;
static Atom s_wmDeleteWindow;
static Atom s_netWmName;
static Atom s_utf8String;
// The live windows, newest first.
static HWND s_windows;

// Windows takes a process's windows away when it ends; here the records and
// their drawing state go before the display closes (registered after the
// display's own exit handler, so run before it).
static void FreeWindowRecordsAtExit()
{
    BeginClosingAtExit();
    while (s_windows != nullptr) {
        HWND window = s_windows;
        s_windows = window->next;
        XFreeGC(s_display, window->dc.gc);
        delete window;
    }
}

static bool OpenDisplay()
{
    if (s_display != nullptr)
        return true;
    s_display = OpenX11Display();
    if (s_display == nullptr)
        return false;
    atexit(FreeWindowRecordsAtExit);
    s_wmProtocols = XInternAtom(s_display, "WM_PROTOCOLS", False);
    s_wmDeleteWindow = XInternAtom(s_display, "WM_DELETE_WINDOW", False);
    s_netWmName = XInternAtom(s_display, "_NET_WM_NAME", False);
    s_utf8String = XInternAtom(s_display, "UTF8_STRING", False);
    return true;
}

// Window titles are in the ANSI code page, which here is UTF-8. The
// extended title property carries it as such; the old one may only be
// Latin-1 (STRING) or COMPOUND_TEXT, whichever holds the title, as Xlib
// converts it.
static void SetWindowTitle(Window window, LPCSTR title)
{
    char* text = (char*)title;
    XTextProperty name;
    if (Xutf8TextListToTextProperty(s_display, &text, 1, XStdICCTextStyle, &name) >= 0) {
        XSetWMName(s_display, window, &name);
        XFree(name.value);
    }
    XChangeProperty(s_display, window, s_netWmName, s_utf8String, 8, PropModeReplace,
                    (const unsigned char*)title, (int)strlen(title));
}

static void SetWindowClassHint(Window window, LPCSTR className)
{
    XClassHint hint;
    hint.res_name = program_invocation_short_name;
    hint.res_class = (char*)className;
    XSetClassHint(s_display, window, &hint);
}

// A window without a sizing border keeps the size it was made with.
static void SetFixedSize(Window window, int width, int height)
{
    XSizeHints hints = {};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(s_display, window, &hints);
}

HWND WINAPI CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD, int, int, int width,
                            int height, HWND, HMENU, HINSTANCE, void*)
{
    const WindowClass* windowClass = FindWindowClass(className);
    if (windowClass == nullptr || !OpenDisplay())
        return nullptr;

    // An overlapped window always has a caption and a dialog frame around
    // its client area.
    int clientWidth = std::clamp(width - 2 * GetSystemMetrics(SM_CXDLGFRAME), 1, kLargestWindowSide);
    int clientHeight = std::clamp(height - 2 * GetSystemMetrics(SM_CYDLGFRAME) - GetSystemMetrics(SM_CYCAPTION),
                                  1, kLargestWindowSide);
    int screen = DefaultScreen(s_display);
    XSetWindowAttributes attributes = {};
    // No background: like a class without a brush, nothing is erased before
    // a paint.
    attributes.background_pixmap = None;
    // StructureNotifyMask: to learn when another client destroys the window.
    attributes.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
    attributes.cursor = XCreateFontCursor(s_display, windowClass->cursor->fontShape);
    Window xWindow = XCreateWindow(s_display, RootWindow(s_display, screen), 0, 0, clientWidth,
                                   clientHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixmap | CWEventMask | CWCursor, &attributes);
    SetWindowTitle(xWindow, windowName);
    SetWindowClassHint(xWindow, windowClass->name.c_str());
    SetFixedSize(xWindow, clientWidth, clientHeight);
    XSetWMProtocols(s_display, xWindow, &s_wmDeleteWindow, 1);

    HWND window = new HWND__;
    window->xWindow = xWindow;
    window->procedure = windowClass->procedure;
    window->needsPaint = false;
    window->closeRequested = false;
    window->dc.display = s_display;
    window->dc.drawable = xWindow;
    window->dc.gc = XCreateGC(s_display, xWindow, 0, nullptr);
    window->dc.visual = DefaultVisual(s_display, screen);
    window->dc.depth = DefaultDepth(s_display, screen);
    window->dc.width = clientWidth;
    window->dc.height = clientHeight;
    window->next = s_windows;
    s_windows = window;

    XMapWindow(s_display, xWindow);
    XFlush(s_display);
    MarkWindowShown();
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

// The procedure gets WM_DESTROY before the window's record goes, as on
// Windows; an X window that another client has destroyed is only forgotten.
static void DestroyWindowRecord(HWND window, bool destroyXWindow)
{
    window->procedure(window, WM_DESTROY, 0, 0);
    UnlinkWindowRecord(window);
    XFreeGC(s_display, window->dc.gc);
    if (destroyXWindow)
        XDestroyWindow(s_display, window->xWindow);
    XFlush(s_display);
    delete window;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindowRecord(window, true);
    return 0;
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
        if (event.type == DestroyNotify)
            NoteWindowGone(event.xdestroywindow.window);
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
                window->closeRequested = true;
            break;
        case KeyPress:
            if (IsAltF4(&event.xkey))
                window->closeRequested = true;
            break;
        case DestroyNotify:
            // Only another client's: the program's own windows are forgotten
            // before their X windows go.
            DestroyWindowRecord(window, false);
            break;
        default:
            break;
        }
    }
    EndRunIfRequestFailed();
}

HWND FindWindowNeedingPaint()
{
    for (HWND window = s_windows; window != nullptr; window = window->next) {
        if (window->needsPaint)
            return window;
    }
    return nullptr;
}

HWND TakeWindowToClose()
{
    for (HWND window = s_windows; window != nullptr; window = window->next) {
        if (window->closeRequested) {
            window->closeRequested = false;
            return window;
        }
    }
    return nullptr;
}
