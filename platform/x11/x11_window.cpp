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
// DEPENDENCIES: x11_connect.cpp and x11_connection.cpp (the connection),
// process_end.cpp (the release at the end), the C++ standard library.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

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

// The core protocol's requests and events used here, and its constants.
static const uint8_t kCreateWindow = 1, kDestroyWindow = 4, kMapWindow = 8, kInternAtom = 16, kChangeProperty = 18,
                     kOpenFont = 45, kCloseFont = 46, kCreateGC = 55, kFreeGC = 60, kCreateGlyphCursor = 94,
                     kGetKeyboardMapping = 101;
static const uint8_t kKeyPress = 2, kExpose = 12, kDestroyNotify = 17, kClientMessage = 33;
static const uint32_t kAtomString = 31, kAtomWmName = 39, kAtomWmNormalHints = 40, kAtomWmSizeHints = 41,
                      kAtomWmClass = 67, kAtomAtom = 4;
// CreateWindow's values: no background pixmap, the events, the cursor.
static const uint32_t kBackPixmapValue = 1 << 0, kEventMaskValue = 1 << 11, kCursorValue = 1 << 14;
static const uint32_t kKeyPressMask = 1 << 0, kExposureMask = 1 << 15, kStructureNotifyMask = 1 << 17;
static const uint16_t kInputOutput = 1;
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
static const uint16_t kAltMask = 1 << 3;
static const uint32_t kF4Keysym = 0xFFC1;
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

// The atoms, and the keys whose first symbol is F4 for Alt+F4: all asked at
// once, then each reply taken in turn.
static bool LearnAtomsAndKeys(int64_t deadline)
{
    X11Display& x = s_display;
    X11Connection* c = &x.connection;
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "COMPOUND_TEXT"};
    uint32_t* atoms[] = {&x.wmProtocols, &x.wmDeleteWindow, &x.netWmName, &x.utf8String, &x.compoundText};
    const int count = sizeof names / sizeof names[0];
    uint64_t asked[count];
    for (int i = 0; i < count; ++i) {
        uint16_t length[2] = {(uint16_t)strlen(names[i]), 0};
        asked[i] = QueueRequest(c, kInternAtom, 0, length, sizeof length, names[i], length[0], 0);
    }
    // Every key's symbols: at most 255 keys of 255 symbols each.
    uint8_t keys[4] = {c->screen.firstKey, (uint8_t)(c->screen.lastKey - c->screen.firstKey + 1)};
    uint64_t mapping = QueueRequest(c, kGetKeyboardMapping, 0, keys, sizeof keys, nullptr, 0, 255 * 255);
    std::vector<unsigned char> reply;
    for (int i = 0; i < count; ++i) {
        if (!AwaitReply(c, asked[i], deadline, &reply))
            return false;
        memcpy(atoms[i], reply.data() + 8, sizeof *atoms[i]);
    }
    if (!AwaitReply(c, mapping, deadline, &reply))
        return false;
    // The reply: its symbols per key at byte 1, the symbols from byte 32.
    int perKey = reply[1];
    size_t symbols = (reply.size() - 32) / 4;
    for (size_t key = 0; perKey > 0 && key < symbols / perKey && c->screen.firstKey + key < 256; ++key) {
        uint32_t symbol;
        memcpy(&symbol, reply.data() + 32 + key * perKey * 4, sizeof symbol);
        if (symbol == kF4Keysym)
            x.f4Keys.set(c->screen.firstKey + key);
    }
    return true;
}

// The window's record is freed; nothing waits on the server.
static void ReleaseX11AtProcessEnd()
{
    delete s_display.window;
    close(s_display.connection.socket);
}

X11Display& TheDisplay()
{
    return s_display;
}

static void SetProperty(uint32_t window, uint32_t property, uint32_t type, uint8_t format, uint32_t count,
                        const void* data)
{
    uint32_t fields[5] = {window, property, type, format, count};
    QueueRequest(&s_display.connection, kChangeProperty, 0, fields, sizeof fields, data, count * format / 8,
                 kNoReply);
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
    SetProperty(window, kAtomWmName, latin1 ? kAtomString : x.compoundText, 8,
                (uint32_t)name.size(), name.data());
    SetProperty(window, x.netWmName, x.utf8String, 8, (uint32_t)strlen(title), title);
}

HWND WINAPI CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD, int, int, int width,
                            int height, HWND, HMENU, HINSTANCE, void*)
{
    // The window is up within one deadline from the start of the open.
    int64_t deadline = DeadlineFromNow();
    X11Display& x = TheDisplay();
    X11Connection* c = &x.connection;
    if (s_class.procedure == nullptr || strcasecmp(s_class.name.c_str(), className) != 0 || x.window != nullptr)
        return nullptr;
    if (!x.opened) {
        x.opened = true;
        c->socket = -1;
        ReleaseAtProcessEnd(ReleaseX11AtProcessEnd);
        if (!ConnectToDisplay(c, deadline) || !LearnAtomsAndKeys(deadline))
            LoseConnection(c);
    }
    if (c->lost)
        return nullptr;

    // An overlapped window always has a caption and a dialog frame around
    // its client area.
    int clientWidth = std::clamp(width - 2 * GetSystemMetrics(SM_CXDLGFRAME), 1, kLargestWindowSide);
    int clientHeight = std::clamp(height - 2 * GetSystemMetrics(SM_CYDLGFRAME) - GetSystemMetrics(SM_CYCAPTION),
                                  1, kLargestWindowSide);
    uint32_t xWindow = NewResourceId(c), font = NewResourceId(c), cursor = NewResourceId(c), gc = NewResourceId(c);
    // The cursor font's glyph and its mask, black on white.
    uint32_t fontName[2] = {font, 6};
    QueueRequest(c, kOpenFont, 0, fontName, sizeof fontName, "cursor", 6, kNoReply);
    // The glyph and its mask, then a black foreground and a white
    // background, in 16-bit halves.
    uint32_t glyphCursor[7] = {cursor, font, font, kArrowGlyph | (kArrowGlyph + 1u) << 16, 0, 0xFFFFu << 16,
                               0xFFFFFFFF};
    QueueRequest(c, kCreateGlyphCursor, 0, glyphCursor, sizeof glyphCursor, nullptr, 0, kNoReply);
    QueueRequest(c, kCloseFont, 0, &font, sizeof font, nullptr, 0, kNoReply);
    // No background (like a class without a brush, nothing is erased before
    // a paint); structure events to learn when another client destroys it.
    // The depth and visual are the root's, the border 0.
    uint32_t window[10] = {xWindow, c->screen.root, 0, (uint32_t)clientWidth | (uint32_t)clientHeight << 16,
                           kInputOutput << 16, c->screen.visual, kBackPixmapValue | kEventMaskValue | kCursorValue,
                           0, kExposureMask | kKeyPressMask | kStructureNotifyMask, cursor};
    QueueRequest(c, kCreateWindow, c->screen.depth, window, sizeof window, nullptr, 0, kNoReply);
    SetWindowTitle(xWindow, windowName);
    // WM_CLASS: the program's name and the window's class, each with its end.
    std::string classHint = std::string(program_invocation_short_name) + '\0' + s_class.name + '\0';
    SetProperty(xWindow, kAtomWmClass, kAtomString, 8, (uint32_t)classHint.size(), classHint.data());
    // A window without a sizing border keeps the size it was made with.
    uint32_t hints[kSizeHintValues] = {kMinSizeHint | kMaxSizeHint, 0, 0, 0, 0, (uint32_t)clientWidth,
                                       (uint32_t)clientHeight, (uint32_t)clientWidth, (uint32_t)clientHeight};
    SetProperty(xWindow, kAtomWmNormalHints, kAtomWmSizeHints, 32, kSizeHintValues, hints);
    SetProperty(xWindow, x.wmProtocols, kAtomAtom, 32, 1, &x.wmDeleteWindow);
    uint32_t context[3] = {gc, xWindow, 0};
    QueueRequest(c, kCreateGC, 0, context, sizeof context, nullptr, 0, kNoReply);
    x.window = new HWND__{xWindow, s_class.procedure, false, false, {gc, clientWidth, clientHeight}};
    QueueRequest(c, kMapWindow, 0, &xWindow, sizeof xWindow, nullptr, 0, kNoReply);
    // The server has taken every request of the window, and refused none.
    if (RoundTrip(c, deadline))
        CollectDisplayEvents();
    if (c->lost) {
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
static void DestroyWindowRecord(HWND window, bool destroyXWindow)
{
    X11Display& x = TheDisplay();
    window->procedure(window, WM_DESTROY, 0, 0);
    x.window = nullptr;
    QueueRequest(&x.connection, kFreeGC, 0, &window->dc.gc, sizeof window->dc.gc, nullptr, 0, kNoReply);
    if (destroyXWindow)
        QueueRequest(&x.connection, kDestroyWindow, 0, &window->xWindow, sizeof window->xWindow, nullptr, 0,
                     kNoReply);
    WriteAllWithin(&x.connection, DeadlineFromNow());
    delete window;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindowRecord(window, true);
    return 0;
}

// The fields of an event or an error that are read here, at their offsets.
static uint32_t Field32(const X11Packet& packet, size_t at)
{
    uint32_t value;
    memcpy(&value, packet.data() + at, sizeof value);
    return value;
}

static void HandleEvent(const X11Packet& event)
{
    X11Display& x = TheDisplay();
    switch (event[0] & 0x7F) {
    case kErrorPacket: {
        // A refused request is a fault of the connection unless it names
        // the window once destroyed.
        uint32_t resource = Field32(event, 4);
        if (resource == 0 || resource != x.destroyedWindow)
            LoseConnection(&x.connection);
        break;
    }
    case kExpose:
        if (HWND window = FindWindowRecord(Field32(event, 4)))
            window->needsPaint = true;
        break;
    case kClientMessage: {
        HWND window = FindWindowRecord(Field32(event, 4));
        if (window != nullptr && Field32(event, 8) == x.wmProtocols && event[1] == 32 &&
            Field32(event, 12) == x.wmDeleteWindow)
            window->closeRequested = true;
        break;
    }
    case kKeyPress: {
        // The key's code at byte 1, the window at 12, the modifiers at 28.
        HWND window = FindWindowRecord(Field32(event, 12));
        if (window != nullptr && (Field32(event, 28) & kAltMask) != 0 && x.f4Keys.test(event[1]))
            window->closeRequested = true;
        break;
    }
    case kDestroyNotify: {
        x.destroyedWindow = Field32(event, 8);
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
    X11Connection* c = &TheDisplay().connection;
    if (!TheDisplay().opened || !ExchangeWithoutWaiting(c))
        return;
    while (!c->lost && !c->events.empty()) {
        X11Packet event = c->events.front();
        c->events.pop_front();
        HandleEvent(event);
    }
}
