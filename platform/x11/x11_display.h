// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The one record of the process's X display: its connection, the atoms and
// keys the window uses, the window; and the window and device-context
// records behind the handles of win32_window.h.
// LIMITATIONS: see each implementing file.
// DEPENDENCIES: x11_display.cpp, x11_connection.h.
#pragma once

#include <stdint.h>

#include <bitset>

#include "platform/api/win32_window.h"
#include "platform/x11/x11_connection.h"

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
    // Whether an open was tried; it is not tried again.
    bool opened;
    X11Connection connection;
    uint32_t wmProtocols, wmDeleteWindow, netWmName, utf8String, compoundText;
    std::bitset<256> f4Keys;
    // The live window, and the last X window of ours to have been destroyed.
    HWND window;
    uint32_t destroyedWindow;
};

X11Display& TheDisplay();

// x11_display.cpp. The connection is opened on the first call, within the
// deadline; false when it is lost or could not be opened.
bool OpenX11Display(int64_t deadline);
// Every queued request written, within 10 seconds.
bool SendToServer();
// A round trip within the deadline: every request before it has been taken
// and answered.
bool SyncWithServer(int64_t deadline);

// x11_window.cpp: the events that have arrived made paint and close
// requests, without waiting for any.
void CollectDisplayEvents();
