// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The one record of the process's X connection, the calls that open it,
// carry its bytes and bound every wait on it, and what the system keeps
// behind the window, class and device-context handles of win32_window.h.
// LIMITATIONS: internal to platform/; the program sees only the handles.
// See each implementing file for what it leaves out.
// DEPENDENCIES: x11_display.cpp, x11_connect.cpp, x11_window.cpp,
// window_classes.cpp, xcb_functions.cpp; XCB's headers (declarations only,
// no library to link).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <bitset>
#include <deque>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xproto.h>

#include "platform/api/win32_window.h"

// xcb_functions.cpp: the program's one record of the XCB functions the
// backend calls, looked up once in libxcb (a libxcb without one of them is
// no libxcb), each member named after its function without the xcb_ prefix
// and of the type of XCB's own declaration.
struct XcbFunctions {
    decltype(&::xcb_parse_display) parse_display;
    decltype(&::xcb_connect_to_fd) connect_to_fd;
    decltype(&::xcb_connection_has_error) connection_has_error;
    decltype(&::xcb_disconnect) disconnect;
    decltype(&::xcb_generate_id) generate_id;
    decltype(&::xcb_flush) flush;
    decltype(&::xcb_poll_for_event) poll_for_event;
    decltype(&::xcb_poll_for_reply) poll_for_reply;
    decltype(&::xcb_intern_atom) intern_atom;
    decltype(&::xcb_get_keyboard_mapping) get_keyboard_mapping;
    decltype(&::xcb_get_keyboard_mapping_keysyms) get_keyboard_mapping_keysyms;
    decltype(&::xcb_get_input_focus) get_input_focus;
    decltype(&::xcb_open_font) open_font;
    decltype(&::xcb_create_glyph_cursor) create_glyph_cursor;
    decltype(&::xcb_close_font) close_font;
    decltype(&::xcb_create_window) create_window;
    decltype(&::xcb_change_property) change_property;
    decltype(&::xcb_map_window) map_window;
    decltype(&::xcb_destroy_window) destroy_window;
    decltype(&::xcb_create_gc) create_gc;
    decltype(&::xcb_free_gc) free_gc;
    decltype(&::xcb_put_image) put_image;
};

// Loads libxcb and looks up every function, on the first call; false, then
// and on every later call, when the library or one of them is missing.
bool LoadXcb();

// The functions, once LoadXcb has given true.
const XcbFunctions& Xcb();

// Unloads libxcb at the end of the process, once nothing calls it any more.
void UnloadXcb();

// How long the server may keep one wait of the program's going: about as
// long as a Windows program waits for its display.
static const int kWaitMilliseconds = 10 * 1000;

// What the relay holds at most in either direction. XCB's writes go into a
// local socket pair that the relay empties after every request that may be
// large, so no write of XCB's ever waits on a full pair.
static const size_t kRelayBytes = 64 * 1024;
// A put_image at most, so that a paint band and XCB's own buffer fit in the
// pair whatever the server does.
static const size_t kBandBytes = 64 * 1024;

// The bytes in one direction that the relay has taken in and not yet passed
// on (from start to end; those up to whole may go), and how far it has read
// the messages among them.
struct RelayBuffer {
    char bytes[kRelayBytes];
    size_t start;
    size_t whole;
    size_t end;
    // The header of the message being read, and what is left of its body.
    unsigned char header[32];
    size_t headerLength;
    uint64_t bodyLeft;
};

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

// Everything the process knows of its one X connection: opened on the first
// window, kept to the end of the process.
struct X11Display {
    bool openTried;
    xcb_connection_t* connection;
    // The socket to the server, and the relay's end of the pair whose other
    // end XCB has.
    int server;
    int relay;
    bool lost;

    RelayBuffer toServer;
    RelayBuffer fromServer;
    // The sequence number of the last request passed on and of the last
    // packet from the server that carried one, and the requests whose reply
    // is still to come, oldest first.
    uint16_t lastRequest;
    uint16_t lastAnswered;
    std::deque<uint16_t> awaitedReplies;

    xcb_window_t root;
    xcb_visualid_t visual;
    uint8_t depth;
    uint8_t visualClass;
    uint8_t bitsPerPixel;
    uint8_t scanlinePad;
    bool lsbFirst;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    xcb_keycode_t firstKey;
    xcb_keycode_t lastKey;

    xcb_atom_t wmProtocols;
    xcb_atom_t wmDeleteWindow;
    xcb_atom_t netWmName;
    xcb_atom_t utf8String;
    xcb_atom_t compoundText;
    std::bitset<256> f4Keys;

    // The live windows, newest first, and the X windows another client has
    // destroyed.
    HWND windows;
    std::vector<xcb_window_t> goneWindows;

    // One band of a paint, in the visual's pixels.
    alignas(16) unsigned char band[kBandBytes];
};

X11Display& TheDisplay();

// The connection, opened on the first call (libxcb loaded then); false, on
// that call and every later one, when there is no libxcb, no display can be
// reached within the time bound, or it refuses the run.
bool OpenX11Display();

// Whether the connection has been lost: the server has ended it, stopped
// answering for the time bound, sent what it should not, or refused a
// request; from then on nothing is sent.
bool IsDisplayLost();
// Marks the connection lost; false, so that a failing call can return it.
bool LoseDisplay();

// Passes XCB's requests to the server and waits, within the time bound,
// until it has taken them all; false when the connection is lost.
bool SendToServer();
// The reply to the request, waited for within the time bound; null (the
// connection lost) when it does not come, or comes as an error. Free it.
void* WaitForReply(unsigned int sequence);
// A round trip: every request sent before it has been taken and answered.
bool SyncWithServer();
// Passes on what is ready either way, without waiting; false when the
// connection is lost.
bool RelayWithoutWaiting();

// x11_connect.cpp: deadlines 10 seconds on (of the monotonic clock) and
// the milliseconds left until one, 0 once it has passed.
int64_t DeadlineFromNow();
int MillisecondsLeft(int64_t deadline);
// The socket to the server for DISPLAY, the connection's setup done on it,
// the server's whole setup reply, and the screen's facts in the record; -1
// when the display cannot be reached or refuses the run.
int ConnectToServer(const char* host, int displayNumber, int screenNumber, std::vector<unsigned char>* setupReply);
// Sends or receives all of size bytes on the socket before the deadline.
bool TransferWithin(int socket, void* bytes, size_t size, bool sending, int64_t deadline);

// Releases the connection and the window records at the end of the process
// (registered once, by the first open): XCB's blocks are freed, and nothing
// waits on the server.
void ReleaseX11AtProcessEnd();

// x11_window.cpp: the window records, freed at the end of the process.
void FreeWindowRecords();
