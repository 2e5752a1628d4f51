// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// One connection to an X server, spoken by the program itself on its one
// socket and thread: the requests queued, the packets framed, the facts of
// the setup and the calls that move bytes, each wait a poll with a deadline.
// Then the process's one display on it, and the window and device-context
// records behind the handles of win32_window.h. Nothing here prints or ends
// the process.
// LIMITATIONS: see each implementing file.
// DEPENDENCIES: x11_connection.cpp (the bytes), x11_connect.cpp (the open),
// x11_window.cpp (the display and its window).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <bitset>
#include <deque>
#include <vector>

#include "platform/api/win32_window.h"

// Milliseconds of the monotonic clock; a deadline is one such moment.
int64_t DeadlineFromNow();
int MillisecondsLeft(int64_t deadline);

// An event or an error (first byte 0) as the server sent it; the backend
// uses none longer.
typedef std::array<unsigned char, 32> X11Packet;
static const uint8_t kErrorPacket = 0;

// A request whose reply is to come, with the longest reply it can legally
// have in 4-byte units past the first 32 bytes; or a reply taken whole, or
// the error that came instead.
struct X11Reply {
    uint64_t sequence;
    uint32_t largestUnits;
    bool refused;
    std::vector<unsigned char> bytes;
};

// What the setup tells of the window's screen and of the server.
struct X11Screen {
    uint32_t root, visual;
    uint8_t depth, visualClass, bitsPerPixel, scanlinePad;
    bool lsbFirst;
    uint32_t masks[3];
    uint8_t firstKey, lastKey;
    size_t largestRequest;
};

struct X11Connection {
    int socket;
    // The server has ended the connection, stopped answering or sent what it
    // should not: from then on nothing is sent or read.
    bool lost;
    // The setup's id base, its mask's step, and the ids given.
    uint32_t idBase, idStep, idsGiven;
    X11Screen screen;
    // Requests not yet written, the sequence number of the last one queued
    // and of the last packet that carried one.
    std::vector<unsigned char> output;
    uint64_t lastRequest, lastAnswered;
    std::deque<X11Reply> awaited;
    // Whether the setup's reply, the first packet, has come; the packet
    // being read, its whole size and whether it answers an awaited request;
    // what is left to count off of a packet of no use.
    bool setUp;
    std::vector<unsigned char> partial;
    uint64_t packetSize;
    bool answering;
    uint64_t skipping;
    std::deque<X11Packet> events;
    std::deque<X11Reply> replies;
};

// x11_connect.cpp: the connection to the display named by DISPLAY, set up
// within the deadline; false when it cannot be reached, refuses the run or
// gives a setup the backend cannot use.
bool ConnectToDisplay(X11Connection* connection, int64_t deadline);

// x11_connection.cpp: whether the socket is ready for events (of poll)
// before the deadline.
bool AwaitSocket(int socket, short events, int64_t deadline);
// The rest are false (the connection lost) from the first fault on.
bool LoseConnection(X11Connection* connection);
// A fresh resource id; the setup's mask gives at least those of the window.
uint32_t NewResourceId(X11Connection* connection);
// Queues a request: the opcode, the byte after it, the body after the
// 4-byte header and the data after the body (zeros for null), padded;
// replyUnits is the longest reply it may have, kNoReply for none. Gives its
// sequence number.
static const int64_t kNoReply = -1;
uint64_t QueueRequest(X11Connection* connection, uint8_t opcode, uint8_t detail, const void* body,
                      size_t bodySize, const void* data, size_t dataSize, int64_t replyUnits);
// Takes in and writes out what the socket is ready for, without waiting.
bool ExchangeWithoutWaiting(X11Connection* connection);
// Writes every queued request, within the deadline.
bool WriteAllWithin(X11Connection* connection, int64_t deadline);
// The reply to a queued request (the setup's: sequence number 0) within the
// deadline; false when it does not come in time or comes as an error.
bool AwaitReply(X11Connection* connection, uint64_t sequence, int64_t deadline, std::vector<unsigned char>* reply);
// A round trip within the deadline: every request before it taken and answered.
bool RoundTrip(X11Connection* connection, int64_t deadline);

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
    X11Connection connection;
    uint32_t wmProtocols, wmDeleteWindow, netWmName, utf8String, compoundText;
    std::bitset<256> f4Keys;
    // The live window, and the last X window of ours to have been destroyed.
    HWND window;
    uint32_t destroyedWindow;
};

// x11_window.cpp: the display, opened by the first window; the events that
// have arrived made paint and close requests, without waiting.
X11Display& TheDisplay();
void CollectDisplayEvents();
