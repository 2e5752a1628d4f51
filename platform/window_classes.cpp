// PLATFORM: everything but Windows.
// The module handle, the standard cursor, window classes and the system
// metrics: the calls that need no display, so that a class can be
// registered on a machine without one.
// LIMITATIONS: one module (the program); only the arrow among the standard
// cursors; class styles, extra bytes, icons, brushes and menus are accepted
// but unused; metrics other than the caption and dialog frame read 0.
// DEPENDENCIES: the C++ standard library; the cursor shape from the X
// cursor font's header.
#include <X11/cursorfont.h>

#include <strings.h>

#include <vector>

#include "platform/window_records.h"

struct HINSTANCE__ {
    int unused;
};

static HINSTANCE__ s_program;
static HICON__ s_arrowCursor = {XC_left_ptr};
static std::vector<WindowClass> s_classes;

// Class atoms live in the range Windows gives them.
static const ATOM kFirstClassAtom = 0xC000;

// The sizes a window manager's decorations commonly have; the display's own
// frame is the window manager's business, so these only fix how much of a
// window's outer size is left for its client area.
static const int kCaptionHeight = 23;
static const int kDialogFrameSize = 3;

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    return moduleName == nullptr ? &s_program : nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName)
{
    if (instance == nullptr && cursorName == IDC_ARROW)
        return &s_arrowCursor;
    return nullptr;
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
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA) ||
        windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        FindWindowClass(windowClass->lpszClassName) != nullptr ||
        s_classes.size() >= (size_t)(0xFFFF - kFirstClassAtom))
        return 0;
    s_classes.push_back({windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->hCursor});
    return (ATOM)(kFirstClassAtom + s_classes.size() - 1);
}

int WINAPI GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CYCAPTION:
        return kCaptionHeight;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return kDialogFrameSize;
    default:
        return 0;
    }
}
