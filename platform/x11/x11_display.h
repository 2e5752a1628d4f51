// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The one record of the process's X connection, and the calls that open it,
// carry its bytes and bound every wait on it.
// LIMITATIONS: see x11_display.cpp and x11_connect.cpp.
// DEPENDENCIES: x11_display.cpp, x11_connect.cpp; XCB's headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <bitset>
#include <deque>
#include <vector>

#include "platform/x11/xcb_functions.h"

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

struct HWND__;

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
    HWND__* windows;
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
