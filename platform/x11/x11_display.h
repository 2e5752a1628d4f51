// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The one record of the process's X connection, the calls that carry its
// bytes and bound every wait on it, and the window and device-context
// records behind the handles of win32_window.h.
// LIMITATIONS: see each implementing file.
// DEPENDENCIES: the files of platform/x11/; XCB's headers (no library).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <bitset>
#include <deque>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "platform/api/win32_window.h"

// x11_display.cpp: the XCB functions the backend calls, without the xcb_
// prefix, looked up once in libxcb.
#define XCB_FUNCTIONS(F)                                                                                          \
    F(parse_display) F(connect_to_fd) F(connection_has_error) F(disconnect) F(generate_id) F(flush)              \
    F(poll_for_event) F(poll_for_reply) F(intern_atom) F(get_keyboard_mapping) F(get_keyboard_mapping_keysyms) \
    F(get_input_focus) F(open_font) F(create_glyph_cursor) F(close_font) F(create_window) F(change_property)    \
    F(map_window) F(destroy_window) F(create_gc) F(free_gc) F(put_image)

#define XCB_FUNCTION_MEMBER(name) decltype(&::xcb_##name) name;
struct XcbFunctions {
    XCB_FUNCTIONS(XCB_FUNCTION_MEMBER)
};
#undef XCB_FUNCTION_MEMBER

const XcbFunctions& Xcb();

// A put_image at most, so that a paint band and XCB's own buffer fit in the
// pair whatever the server does.
static const size_t kBandBytes = 64 * 1024;

// The window's drawing state: the X window is its client area.
struct HDC__ {
    xcb_window_t drawable;
    xcb_gcontext_t gc;
    int width;
    int height;
};

struct HWND__ {
    xcb_window_t xWindow;
    WNDPROC procedure;
    // Set by exposure and cleared by BeginPaint; set by the window manager's
    // close request or Alt+F4 and cleared once WM_CLOSE is posted.
    bool needsPaint;
    bool closeRequested;
    HDC__ dc;
};

// x11_window.cpp: the events that have arrived made paint and close
// requests, without waiting for any.
void CollectDisplayEvents();

// What the relay holds in either direction: a paint band's request and more.
// It empties XCB's pair after every request that may be large, so no write
// of XCB's ever waits on a full pair.
static const size_t kRelayBytes = 2 * kBandBytes;

// The bytes of one direction that the relay has taken in: the whole
// messages from start to whole go on, the rest up to end waits. The next
// message's header is at next, past end while a body is still to come.
struct RelayBuffer {
    char bytes[kRelayBytes];
    size_t start;
    size_t whole;
    size_t end;
    uint64_t next;
};

// Everything the process knows of its one X connection.
struct X11Display {
    void* xcbLibrary;
    XcbFunctions xcb;
    // The open failed, or the server has ended the connection, stopped
    // answering, sent what it should not or refused a request; from then on
    // nothing is sent.
    bool lost;
    xcb_connection_t* connection;
    // The socket to the server, and the relay's end of XCB's pair.
    int server;
    int relay;
    RelayBuffer toServer;
    RelayBuffer fromServer;
    // The last request passed on, the last packet that carried a sequence
    // number, and the requests whose reply is to come, oldest first.
    uint16_t lastRequest;
    uint16_t lastAnswered;
    std::deque<uint16_t> awaitedReplies;

    // The screen: its root window and visual, the visual's pixel format and
    // masks (red, green, blue), and the keycodes.
    xcb_window_t root;
    xcb_visualid_t visual;
    uint8_t depth;
    uint8_t visualClass;
    uint8_t bitsPerPixel;
    uint8_t scanlinePad;
    bool lsbFirst;
    uint32_t masks[3];
    xcb_keycode_t firstKey;
    xcb_keycode_t lastKey;

    xcb_atom_t wmProtocols, wmDeleteWindow, netWmName, utf8String, compoundText;
    std::bitset<256> f4Keys;

    // The live window, and the last X window of ours to have been destroyed.
    HWND window;
    xcb_window_t destroyedWindow;

    // One band of a paint, in the visual's pixels.
    alignas(16) unsigned char band[kBandBytes];
};

X11Display& TheDisplay();

// x11_display.cpp; each false when the connection is lost. The connection
// is opened on the first call; a failed open is not tried again.
bool OpenX11Display();
bool LoseDisplay();
// Waits, within the time bound, until the server has taken every request.
bool SendToServer();
// A round trip: every request sent before it has been taken and answered.
bool SyncWithServer();
// Passes on what is ready either way, without waiting.
bool RelayWithoutWaiting();

// x11_connect.cpp: a deadline 10 seconds on (of the monotonic clock) and
// the milliseconds left until one, 0 once it has passed.
int64_t DeadlineFromNow();
int MillisecondsLeft(int64_t deadline);
// The connection to DISPLAY, set up and handed to XCB, with the screen's
// facts in the record; false when it cannot be reached or refuses the run.
bool ConnectToDisplay();
