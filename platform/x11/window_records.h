// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// What the system keeps behind the window, class and device-context handles
// of win32_window.h, shared by the files that implement those calls.
// LIMITATIONS: internal to platform/; the program sees only the handles.
// DEPENDENCIES: XCB's headers.
#pragma once

#include <xcb/xproto.h>

#include <string>

#include "platform/api/win32_window.h"

struct WindowClass {
    std::string name;
    WNDPROC procedure;
    HCURSOR cursor;
};

// A cursor handle names one of the X cursor font's glyphs; the X cursor
// itself is made once a window on a display uses it.
struct HICON__ {
    uint16_t glyph;
};

// The largest window side X accepts.
static const int kLargestWindowSide = 32767;

// The drawing state of one window: the X window is its client area, whose
// size is at most kLargestWindowSide each way.
struct HDC__ {
    xcb_window_t drawable;
    xcb_gcontext_t gc;
    int width;
    int height;
};

struct HWND__ {
    xcb_window_t xWindow;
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
// their windows, without waiting for any; a packet that is an error of a
// request marks the connection lost.
void CollectDisplayEvents();
HWND FindWindowNeedingPaint();
// A window whose close was requested, its request taken; null for none.
HWND TakeWindowToClose();
