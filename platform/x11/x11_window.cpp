// PLATFORM: everything but Windows.
// The program's window class and its top-level window as an X window: the
// module, cursor, class and metrics calls (none needs a display),
// CreateWindowExA, the default window procedure, and the X events that
// become requests for window messages.
// LIMITATIONS: one module, whatever name is asked for; the arrow cursor
// only; one class, registered once, of which only the size, procedure and
// name are read; metrics but the caption's and dialog frame's read 0. One
// overlapped window at a time, placed and framed by the window manager,
// shown at once, its size fixed; the extended style, parent, menu, instance
// and creation data are not read. The only messages asked for are WM_PAINT
// (an exposure) and WM_CLOSE (the window manager's close request, Alt+F4).
// The default handling acts on WM_CLOSE only, destroying the window; one
// that another client destroys gets WM_DESTROY too. A display lost or
// refusing a request while the window is made gives none (null, as on
// Windows); a window open at the end is freed with the connection.
// DEPENDENCIES: x11_display.cpp (the connection), XCB (x11_display.h), the
// C++ standard library.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "platform/x11/x11_display.h"

struct HINSTANCE__ {
    int unused;
};

struct HICON__ {
    int unused;
};

struct WindowClass {
    std::string name;
    WNDPROC procedure;
};

static HINSTANCE__ s_program;
static HICON__ s_arrowCursor;
static WindowClass s_class;

// The arrow's glyph in the X cursor font (its mask is the next glyph).
static const uint16_t kArrowGlyph = 68;

// Class atoms live in the range Windows gives them.
static const ATOM kClassAtom = 0xC000;
// The sizes a window manager's decorations commonly have; they only fix how
// much of a window's outer size is left for its client area.
static const int kCaptionHeight = 23;
static const int kDialogFrameSize = 3;
// ICCCM's size hints: the flags for a minimum and a maximum size (the 6th
// and 7th, and the 8th and 9th of the 18 values).
static const uint32_t kMinSizeHint = 1 << 4;
static const uint32_t kMaxSizeHint = 1 << 5;
static const int kSizeHintValues = 18;
static const uint16_t kAltMask = XCB_MOD_MASK_1;
// The largest window side X accepts.
static const int kLargestWindowSide = 32767;

HMODULE WINAPI GetModuleHandleA(LPCSTR)
{
    return &s_program;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR)
{
    return &s_arrowCursor;
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass)
{
    if (s_class.procedure != nullptr)
        return 0;
    s_class = {windowClass->lpszClassName, windowClass->lpfnWndProc};
    return kClassAtom;
}

int WINAPI GetSystemMetrics(int index)
{
    if (index == SM_CYCAPTION)
        return kCaptionHeight;
    return index == SM_CXDLGFRAME || index == SM_CYDLGFRAME ? kDialogFrameSize : 0;
}

static void SetProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint8_t format,
                        uint32_t count, const void* data)
{
    Xcb().change_property(TheDisplay().connection, XCB_PROP_MODE_REPLACE, window, property, type, format, count,
                          data);
}

// WM_NAME as ICCCM wants it: STRING when Latin-1 holds the title, else
// COMPOUND_TEXT, where Latin-1 stands as it is and every other run of
// characters is a UTF-8 segment (ESC % G ... ESC % @). _NET_WM_NAME carries
// the title's UTF-8 as it is (the ANSI code page here is UTF-8).
static void SetWindowTitle(xcb_window_t window, LPCSTR title)
{
    X11Display& x = TheDisplay();
    std::string name;
    bool inUtf8 = false;
    for (const unsigned char* at = (const unsigned char*)title; *at != 0;) {
        size_t length = 1;
        while ((at[length] & 0xC0) == 0x80)
            ++length;
        // U+0080 to U+00FF are the characters whose UTF-8 begins with C2 or C3.
        bool wide = *at >= 0xC4;
        if (wide != inUtf8)
            name += wide ? "\x1b%G" : "\x1b%@";
        inUtf8 = wide;
        if (*at >= 0xC2 && !wide)
            name.push_back((char)((*at & 0x1F) << 6 | (at[1] & 0x3F)));
        else
            name.append((const char*)at, length);
        at += length;
    }
    if (inUtf8)
        name += "\x1b%@";
    bool latin1 = name.find('\x1b') == std::string::npos;
    SetProperty(window, XCB_ATOM_WM_NAME, latin1 ? (xcb_atom_t)XCB_ATOM_STRING : x.compoundText, 8,
                (uint32_t)name.size(), name.data());
    SetProperty(window, x.netWmName, x.utf8String, 8, (uint32_t)strlen(title), title);
}

HWND WINAPI CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD, int, int, int width,
                            int height, HWND, HMENU, HINSTANCE, void*)
{
    X11Display& x = TheDisplay();
    if (s_class.procedure == nullptr || strcasecmp(s_class.name.c_str(), className) != 0 || x.window != nullptr ||
        !OpenX11Display())
        return nullptr;
    const XcbFunctions& xcb = Xcb();

    // An overlapped window always has a caption and a dialog frame around
    // its client area.
    int clientWidth = std::clamp(width - 2 * GetSystemMetrics(SM_CXDLGFRAME), 1, kLargestWindowSide);
    int clientHeight = std::clamp(height - 2 * GetSystemMetrics(SM_CYDLGFRAME) - GetSystemMetrics(SM_CYCAPTION),
                                  1, kLargestWindowSide);
    xcb_window_t xWindow = xcb.generate_id(x.connection);
    // The cursor font's glyph and its mask, black on white.
    xcb_font_t font = xcb.generate_id(x.connection);
    xcb.open_font(x.connection, font, 6, "cursor");
    xcb_cursor_t cursor = xcb.generate_id(x.connection);
    xcb.create_glyph_cursor(x.connection, cursor, font, font, kArrowGlyph, kArrowGlyph + 1, 0, 0, 0, 0xFFFF, 0xFFFF,
                            0xFFFF);
    xcb.close_font(x.connection, font);
    // No background (like a class without a brush, nothing is erased before
    // a paint); structure events to learn when another client destroys it.
    uint32_t values[] = {XCB_BACK_PIXMAP_NONE,
                         XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY, cursor};
    xcb.create_window(x.connection, XCB_COPY_FROM_PARENT, xWindow, x.root, 0, 0, (uint16_t)clientWidth,
                      (uint16_t)clientHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, x.visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK | XCB_CW_CURSOR, values);
    SetWindowTitle(xWindow, windowName);
    // WM_CLASS: the program's name and the window's class, each with its end.
    std::string classHint = std::string(program_invocation_short_name) + '\0' + s_class.name + '\0';
    SetProperty(xWindow, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, (uint32_t)classHint.size(), classHint.data());
    // A window without a sizing border keeps the size it was made with.
    uint32_t hints[kSizeHintValues] = {kMinSizeHint | kMaxSizeHint, 0, 0, 0, 0, (uint32_t)clientWidth,
                                       (uint32_t)clientHeight, (uint32_t)clientWidth, (uint32_t)clientHeight};
    SetProperty(xWindow, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, kSizeHintValues, hints);
    SetProperty(xWindow, x.wmProtocols, XCB_ATOM_ATOM, 32, 1, &x.wmDeleteWindow);

    xcb_gcontext_t gc = xcb.generate_id(x.connection);
    xcb.create_gc(x.connection, gc, xWindow, 0, nullptr);
    x.window = new HWND__{xWindow, s_class.procedure, false, false, {xWindow, gc, clientWidth, clientHeight}};

    xcb.map_window(x.connection, xWindow);
    // The server has taken every request of the window, and refused none.
    if (SyncWithServer())
        CollectDisplayEvents();
    if (x.lost) {
        delete x.window;
        x.window = nullptr;
    }
    return x.window;
}

static HWND FindWindowRecord(xcb_window_t xWindow)
{
    HWND window = TheDisplay().window;
    return window != nullptr && window->xWindow == xWindow ? window : nullptr;
}

// The procedure gets WM_DESTROY before the window's record goes, as on
// Windows; an X window that another client has destroyed is only forgotten.
static void DestroyWindowRecord(HWND window, bool destroyXWindow)
{
    X11Display& x = TheDisplay();
    window->procedure(window, WM_DESTROY, 0, 0);
    x.window = nullptr;
    Xcb().free_gc(x.connection, window->dc.gc);
    if (destroyXWindow)
        Xcb().destroy_window(x.connection, window->xWindow);
    SendToServer();
    delete window;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindowRecord(window, true);
    return 0;
}

static void HandleEvent(const xcb_generic_event_t* event)
{
    X11Display& x = TheDisplay();
    switch (event->response_type & 0x7F) {
    case 0: {
        // A refused request is a fault of the connection unless it names
        // the window once destroyed.
        xcb_window_t resource = ((const xcb_generic_error_t*)event)->resource_id;
        if (resource == XCB_WINDOW_NONE || resource != x.destroyedWindow)
            LoseDisplay();
        break;
    }
    case XCB_EXPOSE:
        if (HWND window = FindWindowRecord(((const xcb_expose_event_t*)event)->window))
            window->needsPaint = true;
        break;
    case XCB_CLIENT_MESSAGE: {
        auto* message = (const xcb_client_message_event_t*)event;
        HWND window = FindWindowRecord(message->window);
        if (window != nullptr && message->type == x.wmProtocols && message->format == 32 &&
            message->data.data32[0] == x.wmDeleteWindow)
            window->closeRequested = true;
        break;
    }
    case XCB_KEY_PRESS: {
        auto* key = (const xcb_key_press_event_t*)event;
        HWND window = FindWindowRecord(key->event);
        if (window != nullptr && (key->state & kAltMask) != 0 && x.f4Keys.test(key->detail))
            window->closeRequested = true;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        x.destroyedWindow = ((const xcb_destroy_notify_event_t*)event)->window;
        // Only another client's: the program's own window is forgotten
        // before its X window goes.
        if (HWND window = FindWindowRecord(x.destroyedWindow))
            DestroyWindowRecord(window, false);
        break;
    }
    default:
        break;
    }
}

void CollectDisplayEvents()
{
    X11Display& x = TheDisplay();
    if (x.connection == nullptr || !RelayWithoutWaiting())
        return;
    while (!x.lost) {
        xcb_generic_event_t* event = Xcb().poll_for_event(x.connection);
        if (event == nullptr)
            break;
        HandleEvent(event);
        free(event);
    }
    RelayWithoutWaiting();
}
