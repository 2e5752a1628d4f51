// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// One connection to an X server, spoken by the program itself on its one
// socket and its one thread: the requests it has queued, the packets it has
// framed, the facts of the setup, and the calls that move bytes, each wait a
// poll with a deadline. Nothing here prints or ends the process.
// LIMITATIONS: see x11_connection.cpp and x11_connect.cpp.
// DEPENDENCIES: x11_connection.cpp (the bytes), x11_connect.cpp (the open).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <deque>
#include <vector>

// Milliseconds of the monotonic clock; a deadline is one such moment.
int64_t DeadlineFromNow();
int MillisecondsLeft(int64_t deadline);

// An event or an error as the server sent it; the backend uses none longer.
// An error's first byte is 0, an event's its code.
typedef std::array<unsigned char, 32> X11Packet;
static const uint8_t kErrorPacket = 0;

// A request whose reply is still to come, and the longest reply in 4-byte
// units past its first 32 bytes that the request can legally have.
struct AwaitedReply {
    uint64_t sequence;
    uint32_t largestUnits;
};

// A reply taken in whole, or the error that answered its request instead.
struct X11Reply {
    uint64_t sequence;
    bool refused;
    std::vector<unsigned char> bytes;
};

// What the setup tells of the screen the window goes on, and of the server.
struct X11Screen {
    uint32_t root;
    uint32_t visual;
    uint8_t depth;
    uint8_t visualClass;
    uint8_t bitsPerPixel;
    uint8_t scanlinePad;
    bool lsbFirst;
    uint32_t masks[3];
    uint8_t firstKey;
    uint8_t lastKey;
    // The longest request the server takes, in bytes.
    size_t largestRequest;
};

struct X11Connection {
    int socket;
    // The server has ended the connection, stopped answering or sent what it
    // should not; from then on nothing is sent or read.
    bool lost;
    // Resource ids: the setup's base, the step of its mask, and how many
    // are left to give.
    uint32_t idBase;
    uint32_t idStep;
    uint32_t idsLeft;
    uint32_t idsGiven;
    X11Screen screen;

    // Requests queued and not yet written, and how many were ever queued:
    // the sequence number of the last one.
    std::vector<unsigned char> output;
    uint64_t lastRequest;
    // The sequence number of the last packet that carried one.
    uint64_t lastAnswered;
    std::deque<AwaitedReply> awaited;

    // Whether the setup's reply, the first packet, has come. The packet
    // being read: its bytes so far, its whole size and whether it answers
    // an awaited request; a packet of no use to the backend is counted off
    // rather than kept.
    bool setUp;
    std::vector<unsigned char> partial;
    uint64_t packetSize;
    bool answering;
    uint64_t skipping;
    std::deque<X11Packet> events;
    std::deque<X11Reply> replies;
};

// x11_connect.cpp: the connection to the display named by DISPLAY, set up,
// within the deadline; false when it cannot be reached, refuses the run or
// answers with a setup the backend cannot use.
bool ConnectToDisplay(X11Connection* connection, int64_t deadline);

// x11_connection.cpp: whether the socket is ready for events (of poll)
// before the deadline.
bool AwaitSocket(int socket, short events, int64_t deadline);
// Each false (the connection lost) from the first fault on. The setup's
// reply is awaited as the reply of sequence number 0.
bool LoseConnection(X11Connection* connection);
// A fresh resource id, 0 when the setup's mask gives no more.
uint32_t NewResourceId(X11Connection* connection);
// Queues a request: the opcode, the byte after it, the body after the
// 4-byte header and the data after the body (zeros for null), padded;
// replyUnits is the longest reply it may have (kNoReply for a request
// without one). Gives its sequence number.
static const int64_t kNoReply = -1;
uint64_t QueueRequest(X11Connection* connection, uint8_t opcode, uint8_t detail, const void* body,
                      size_t bodySize, const void* data, size_t dataSize, int64_t replyUnits);
// Takes in and writes out what the socket is ready for, without waiting.
bool ExchangeWithoutWaiting(X11Connection* connection);
// Writes every queued request, within the deadline.
bool WriteAllWithin(X11Connection* connection, int64_t deadline);
// The reply to a queued request, within the deadline; false when it does
// not come in time or comes as an error.
bool AwaitReply(X11Connection* connection, uint64_t sequence, int64_t deadline, std::vector<unsigned char>* reply);
