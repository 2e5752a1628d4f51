// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The process's one display: its link to the X server, what the setup told
// of its screen, the atoms and keys the window reads, and the window and
// device-context records behind the handles of win32_window.h. Nothing here
// prints or ends the process.
// LIMITATIONS: see each implementing file.
// DEPENDENCIES: x11_transport.h (the connection), x11_window.cpp (the
// display and its window), x11_paint.cpp (the paint).
#pragma once

#include <stdint.h>

#include <bitset>

#include "platform/api/win32_window.h"
#include "platform/x11/x11_transport.h"

// The window's drawing state: the X window is its client area.
struct HDC__ {
    uint32_t gc;
    int width;
    int height;
};

struct HWND__ {
    uint32_t xWindow;
    WNDPROC procedure;
    // Set by exposure and cleared by BeginPaint; set by the window manager's
    // close request or Alt+F4 and cleared once WM_CLOSE is posted.
    bool needsPaint;
    bool closeRequested;
    HDC__ dc;
};

struct X11Display {
    // Whether the open was tried; a failed one is not tried again.
    bool opened;
    X11Link link;
    X11Screen screen;
    // The ids given so far.
    uint32_t idsGiven;
    uint32_t wmProtocols, wmDeleteWindow, netWmName, utf8String, compoundText;
    std::bitset<256> f4Keys;
    // The keyboard mapping asked for and not answered yet (0: none), and
    // whether it changed again since it was asked.
    uint64_t mappingAsked;
    bool mappingChanged;
    // The live window and its colormap (0: the root's), and the last X
    // window of ours to have been destroyed.
    HWND window;
    uint32_t colormap;
    uint32_t destroyedWindow;
};

// x11_window.cpp: the display, opened by the first window; the events that
// have arrived made paint and close requests, without waiting.
X11Display& TheDisplay();
void CollectDisplayEvents();
// x11_paint.cpp: the paint under way goes on by as much as the link takes
// without waiting; or it is given up, with its window.
void ContinuePaint();
void AbandonPaint();
