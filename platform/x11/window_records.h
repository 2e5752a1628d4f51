// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// What the system keeps behind the window, class and device-context handles
// of win32_window.h, shared by the files that implement those calls.
// LIMITATIONS: internal to platform/; the program sees only the handles.
// DEPENDENCIES: Xlib.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "platform/api/win32_window.h"

struct WindowClass {
    std::string name;
    WNDPROC procedure;
    HCURSOR cursor;
};

// A cursor handle names one of the X cursor font's shapes; the X cursor
// itself is made once a window on a display uses it.
struct HICON__ {
    unsigned int fontShape;
};

// The largest window side X accepts.
static const int kLargestWindowSide = 32767;

// The drawing state of one window: the X window is its client area, whose
// size is at most kLargestWindowSide each way.
struct HDC__ {
    Display* display;
    Window drawable;
    GC gc;
    Visual* visual;
    int depth;
    int width;
    int height;
};

struct HWND__ {
    Window xWindow;
    WNDPROC procedure;
    // Set by exposure, cleared by BeginPaint: while set, the queue yields
    // WM_PAINT for the window when it has nothing else.
    bool needsPaint;
    // Set by the window manager's close request or Alt+F4; the queue turns
    // it into WM_CLOSE.
    bool closeRequested;
    HDC__ dc;
    HWND__* next;
};

// window_classes.cpp
const WindowClass* FindWindowClass(LPCSTR name);

// x11_window.cpp
bool IsLiveWindow(HWND window);
// Turns the X events that have arrived into paint and close requests of
// their windows, without waiting for any.
void CollectDisplayEvents();
HWND FindWindowNeedingPaint();
// A window whose close was requested, its request taken; null for none.
HWND TakeWindowToClose();
