// PLATFORM: everything but Windows.
// The module handle, the standard cursor, window classes and the system
// metrics: the calls that need no display, so that a class can be
// registered on a machine without one.
// LIMITATIONS: one module (the program), whatever name is asked for; every
// cursor asked for is the arrow; every class registration is taken as the
// program makes it (its size, procedure and name set, each class once), its
// style, extra bytes, icons, brush and menu unused; metrics other than the
// caption and dialog frame read 0.
// DEPENDENCIES: the C++ standard library.
#include <strings.h>

#include <vector>

#include "platform/x11/x11_display.h"

struct HINSTANCE__ {
    int unused;
};

static HINSTANCE__ s_program;
// The arrow's glyph in the X cursor font (its mask is the next glyph).
static HICON__ s_arrowCursor = {68};
static std::vector<WindowClass> s_classes;

// Class atoms live in the range Windows gives them.
static const ATOM kFirstClassAtom = 0xC000;

// The sizes a window manager's decorations commonly have; the display's own
// frame is the window manager's business, so these only fix how much of a
// window's outer size is left for its client area.
static const int kCaptionHeight = 23;
static const int kDialogFrameSize = 3;

HMODULE WINAPI GetModuleHandleA(LPCSTR)
{
    return &s_program;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR)
{
    return &s_arrowCursor;
}

const WindowClass* FindWindowClass(LPCSTR name)
{
    for (const WindowClass& windowClass : s_classes) {
        if (strcasecmp(windowClass.name.c_str(), name) == 0)
            return &windowClass;
    }
    return nullptr;
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass)
{
    s_classes.push_back({windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->hCursor});
    return (ATOM)(kFirstClassAtom + s_classes.size() - 1);
}

int WINAPI GetSystemMetrics(int index)
{
    if (index == SM_CYCAPTION)
        return kCaptionHeight;
    return index == SM_CXDLGFRAME || index == SM_CYDLGFRAME ? kDialogFrameSize : 0;
}
