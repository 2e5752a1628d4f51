// PLATFORM: everything but Windows.
// The program's window class and its top-level window as an X window: the
// module, cursor, class and metrics calls (none needs a display),
// CreateWindowExA with the display it opens (the connection, the atoms and
// the keys, within one deadline of 10 seconds), the default window
// procedure, and the X events that become requests for window messages.
// LIMITATIONS: one module, the arrow cursor only; one class, registered
// once, of which only the size, procedure and name are read; metrics but
// the caption's and dialog frame's read 0. One overlapped window at a time,
// placed and framed by the window manager, shown at once, its size fixed;
// the extended style, parent, menu, instance and creation data are not read.
// Only WM_PAINT (an exposure) and WM_CLOSE (the window manager's close
// request, Alt+F4) are asked for; the default handling acts on WM_CLOSE
// only, destroying the window; one that another client destroys gets
// WM_DESTROY too. A display lost or refusing a request while the window is
// made gives none (null, as on Windows). The display named by DISPLAY only,
// kept to the end of the process, a failed open not tried again.
// The window takes the visual of the screen's setup (x11_protocol.cpp), with
// a colormap of its own when that is not the root's. After MappingNotify
// the keys for Alt+F4 are asked again, without waiting for the answer.
// DEPENDENCIES: x11_transport.cpp (the connection), x11_protocol.cpp (the
// requests and events), x11_paint.cpp (the paint), process_end.cpp (the
// release at the end), the C++ standard library.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "platform/posix/process_end.h"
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
static X11Display s_display;

// The window, its cursor, the cursor's font, its drawing state and its colormap.
static const uint32_t kIdsNeeded = 5;
// The arrow's glyph in the X cursor font (its mask is the next glyph).
static const uint16_t kArrowGlyph = 68;

// Class atoms live in the range Windows gives them.
static const ATOM kClassAtom = 0xC000;
// The sizes a window manager's decorations commonly have; they only fix how
// much of a window's outer size is left for its client area.
static const int kCaptionHeight = 23, kDialogFrameSize = 3;
// ICCCM's size hints: the flags for a minimum and a maximum size (the 6th
// and 7th, and the 8th and 9th of the 18 values).
static const uint32_t kMinSizeHint = 1 << 4, kMaxSizeHint = 1 << 5;
static const int kSizeHintValues = 18;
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

// Every key's symbols, the keys whose first symbol is F4 read from them.
static X11Request EncodeWholeKeyboardMapping()
{
    const X11Screen& screen = TheDisplay().screen;
    return EncodeGetKeyboardMapping(screen.firstKey, (uint8_t)(screen.lastKey - screen.firstKey + 1));
}

// The atoms, and the keys for Alt+F4: all asked at once, then each reply
// taken in turn.
static bool LearnAtomsAndKeys(int64_t deadline)
{
    X11Display& x = TheDisplay();
    X11Link* link = &x.link;
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "COMPOUND_TEXT"};
    uint32_t* atoms[] = {&x.wmProtocols, &x.wmDeleteWindow, &x.netWmName, &x.utf8String, &x.compoundText};
    const int count = sizeof names / sizeof names[0];
    uint64_t asked[count];
    uint64_t mapping;
    for (int i = 0; i < count; ++i) {
        if (!Send(link, EncodeInternAtom(names[i]), &asked[i]))
            return false;
    }
    if (!Send(link, EncodeWholeKeyboardMapping(), &mapping))
        return false;
    std::vector<unsigned char> reply;
    for (int i = 0; i < count; ++i) {
        if (!AwaitReply(link, asked[i], deadline, &reply))
            return false;
        *atoms[i] = DecodeInternAtom(reply);
    }
    if (!AwaitReply(link, mapping, deadline, &reply))
        return false;
    x.f4Keys = DecodeKeysWithSymbol(reply, x.screen.firstKey, kX11F4Keysym);
    return true;
}

// The window's record is freed; nothing waits on the server.
static void ReleaseX11AtProcessEnd()
{
    delete s_display.window;
    CloseLink(&s_display.link);
}

X11Display& TheDisplay()
{
    return s_display;
}

// From the base's next id on, so that none is 0 (None) whatever the base.
static uint32_t NewResourceId()
{
    X11Display& x = TheDisplay();
    return x.screen.idBase | (x.screen.idMask & -x.screen.idMask) * ++x.idsGiven;
}

static void SetProperty(uint32_t window, uint32_t property, uint32_t type, uint8_t format, uint32_t count,
                        const void* data)
{
    Send(&s_display.link, EncodeChangeProperty(window, property, type, format, count, data));
}

// WM_NAME as ICCCM wants it: STRING when Latin-1 holds the title, else
// COMPOUND_TEXT, where Latin-1 stands as it is and every other run of
// characters is a UTF-8 segment (ESC % G ... ESC % @). _NET_WM_NAME carries
// the title's UTF-8 as it is (the ANSI code page here is UTF-8).
static void SetWindowTitle(uint32_t window, LPCSTR title)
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
    SetProperty(window, kX11AtomWmName, latin1 ? kX11AtomString : x.compoundText, 8,
                (uint32_t)name.size(), name.data());
    SetProperty(window, x.netWmName, x.utf8String, 8, (uint32_t)strlen(title), title);
}

HWND WINAPI CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD, int, int, int width,
                            int height, HWND, HMENU, HINSTANCE, void*)
{
    // The window is up within one deadline from the start of the open.
    int64_t deadline = DeadlineFromNow();
    X11Display& x = TheDisplay();
    X11Link* link = &x.link;
    if (s_class.procedure == nullptr || strcasecmp(s_class.name.c_str(), className) != 0 || x.window != nullptr)
        return nullptr;
    if (!x.opened) {
        x.opened = true;
        link->socket = -1;
        ReleaseAtProcessEnd(ReleaseX11AtProcessEnd);
        if (!ConnectLink(link, kIdsNeeded, deadline, &x.screen) || !LearnAtomsAndKeys(deadline))
            LoseCore(&link->core);
    }
    if (link->core.lost)
        return nullptr;

    // An overlapped window always has a caption and a dialog frame around
    // its client area.
    int clientWidth = std::clamp(width - 2 * GetSystemMetrics(SM_CXDLGFRAME), 1, kLargestWindowSide);
    int clientHeight = std::clamp(height - 2 * GetSystemMetrics(SM_CYDLGFRAME) - GetSystemMetrics(SM_CYCAPTION),
                                  1, kLargestWindowSide);
    const X11Screen& screen = x.screen;
    uint32_t xWindow = NewResourceId(), font = NewResourceId(), cursor = NewResourceId(), gc = NewResourceId();
    x.colormap = screen.ownColormap ? NewResourceId() : 0;
    Send(link, EncodeOpenFont(font, "cursor"));
    Send(link, EncodeCreateGlyphCursor(cursor, font, kArrowGlyph));
    Send(link, EncodeCloseFont(font));
    // A visual other than the root's needs a colormap of its own.
    if (x.colormap != 0)
        Send(link, EncodeCreateColormap(x.colormap, screen.root, screen.visual));
    // Structure events to learn when another client destroys it.
    Send(link, EncodeCreateWindow(X11WindowShape{xWindow, screen.root, (uint16_t)clientWidth, (uint16_t)clientHeight,
                                                 screen.depth, screen.visual, x.colormap,
                                                 kX11ExposureMask | kX11KeyPressMask | kX11StructureNotifyMask,
                                                 cursor}));
    SetWindowTitle(xWindow, windowName);
    // WM_CLASS: the program's name and the window's class, each with its end.
    std::string classHint = std::string(program_invocation_short_name) + '\0' + s_class.name + '\0';
    SetProperty(xWindow, kX11AtomWmClass, kX11AtomString, 8, (uint32_t)classHint.size(), classHint.data());
    // A window without a sizing border keeps the size it was made with.
    uint32_t hints[kSizeHintValues] = {kMinSizeHint | kMaxSizeHint, 0, 0, 0, 0, (uint32_t)clientWidth,
                                       (uint32_t)clientHeight, (uint32_t)clientWidth, (uint32_t)clientHeight};
    SetProperty(xWindow, kX11AtomWmNormalHints, kX11AtomWmSizeHints, 32, kSizeHintValues, hints);
    SetProperty(xWindow, x.wmProtocols, kX11AtomAtom, 32, 1, &x.wmDeleteWindow);
    Send(link, EncodeCreateGC(gc, xWindow));
    x.window = new HWND__{xWindow, s_class.procedure, false, false, {gc, clientWidth, clientHeight}};
    Send(link, EncodeMapWindow(xWindow));
    // The server has taken every request of the window, and refused none.
    if (RoundTrip(link, deadline))
        CollectDisplayEvents();
    if (link->core.lost) {
        delete x.window;
        x.window = nullptr;
    }
    return x.window;
}

static HWND FindWindowRecord(uint32_t xWindow)
{
    HWND window = TheDisplay().window;
    return window != nullptr && window->xWindow == xWindow ? window : nullptr;
}

// The procedure gets WM_DESTROY before the window's record goes, as on
// Windows; an X window that another client has destroyed is only forgotten.
// The requests go with the next exchange, so that the quit's round trip,
// which waits for them, takes one turn of a slow server, not two.
static void DestroyWindowRecord(HWND window, bool destroyXWindow)
{
    X11Display& x = TheDisplay();
    window->procedure(window, WM_DESTROY, 0, 0);
    x.window = nullptr;
    AbandonPaint();
    Send(&x.link, EncodeFreeGC(window->dc.gc));
    if (destroyXWindow)
        Send(&x.link, EncodeDestroyWindow(window->xWindow));
    if (x.colormap != 0)
        Send(&x.link, EncodeFreeColormap(x.colormap));
    x.colormap = 0;
    delete window;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindowRecord(window, true);
    return 0;
}

// The keys for Alt+F4 asked again after the server has changed them; once
// at a time, and again if they changed meanwhile.
static void AskKeyboardMapping()
{
    X11Display& x = TheDisplay();
    x.mappingChanged = x.mappingAsked != 0;
    if (x.mappingAsked == 0)
        Send(&x.link, EncodeWholeKeyboardMapping(), &x.mappingAsked);
}

static void TakeKeyboardMapping()
{
    X11Display& x = TheDisplay();
    X11Reply reply;
    if (x.mappingAsked == 0 || !TakeReply(&x.link.core, x.mappingAsked, &reply))
        return;
    x.mappingAsked = 0;
    if (reply.refused) {
        LoseCore(&x.link.core);
        return;
    }
    x.f4Keys = DecodeKeysWithSymbol(reply.bytes, x.screen.firstKey, kX11F4Keysym);
    if (x.mappingChanged)
        AskKeyboardMapping();
}

static void HandleEvent(const X11Event& event)
{
    X11Display& x = TheDisplay();
    switch (event.code) {
    case kX11Error:
        // A refused request is a fault of the connection unless it names
        // the window once destroyed.
        if (event.window == 0 || event.window != x.destroyedWindow)
            LoseCore(&x.link.core);
        break;
    case kX11Expose:
        if (HWND window = FindWindowRecord(event.window))
            window->needsPaint = true;
        break;
    case kX11ClientMessage: {
        HWND window = FindWindowRecord(event.window);
        if (window != nullptr && event.messageType == x.wmProtocols && event.format == 32 &&
            event.firstDatum == x.wmDeleteWindow)
            window->closeRequested = true;
        break;
    }
    case kX11KeyPress: {
        HWND window = FindWindowRecord(event.window);
        if (window != nullptr && (event.modifiers & kX11AltMask) != 0 && x.f4Keys.test(event.key))
            window->closeRequested = true;
        break;
    }
    case kX11MappingNotify:
        if (event.mappingRequest == kX11MappingKeyboard)
            AskKeyboardMapping();
        break;
    case kX11DestroyNotify:
        x.destroyedWindow = event.window;
        // Only another client's: the program's own window is forgotten
        // before its X window goes.
        if (HWND window = FindWindowRecord(x.destroyedWindow))
            DestroyWindowRecord(window, false);
        break;
    default:
        break;
    }
}

void CollectDisplayEvents()
{
    X11Display& x = TheDisplay();
    X11Core* c = &x.link.core;
    if (!x.opened)
        return;
    ContinuePaint();
    if (!ExchangeWithoutWaiting(&x.link))
        return;
    TakeKeyboardMapping();
    X11Packet event;
    while (!c->lost && TakeEvent(c, &event))
        HandleEvent(DecodeEvent(event));
}
