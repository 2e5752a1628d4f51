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
// kept until the process ends.
// DEPENDENCIES: Xlib (the display named by DISPLAY), the C++ standard library.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "platform/window_records.h"

static Display* s_display;
static Atom s_wmProtocols;
static Atom s_wmDeleteWindow;
static Atom s_netWmName;
static Atom s_utf8String;
// The live windows, newest first. A plain pointer rather than a container, so
// that windows still open when the process ends stay reachable to the end, as
// they do on Windows, instead of being orphaned by a static destructor.
static HWND s_windows;

static bool OpenDisplay()
{
    if (s_display != nullptr)
        return true;
    s_display = XOpenDisplay(nullptr);
    if (s_display == nullptr)
        return false;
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
}

HWND FindWindowNeedingPaint()
{
    for (HWND window = s_windows; window != nullptr; window = window->next) {
        if (window->needsPaint)
            return window;
    }
    return nullptr;
}
