// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The connection's rules with neither socket nor clock: the bytes the
// server sent go in, replies and events come out, and the bytes to write
// wait in one buffer. The core numbers the requests (64-bit), inserts a
// round trip of its own before the server's 16-bit numbers could be told
// apart no longer, frames every packet by its length, matches each reply to
// its request, and keeps only the events the backend reads, so that no
// stream a server sends can grow its memory. A packet that answers no
// request sent, a reply to a request that has none or longer than it
// allows, or a refused request of the core's own loses the connection.
// LIMITATIONS: a GenericEvent (the one longer than 32 bytes) is counted off
// by its length, of no use here, as are the events the backend does not
// read. Exposes of a window and MappingNotify are kept once until taken;
// past 64 kept events a new one is dropped, and an error past them loses
// the connection (the backend could not tell what it refused).
// DEPENDENCIES: x11_protocol.cpp (the packets' layout), the C++ standard
// library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "platform/x11/x11_protocol.h"

// A request whose reply is to come, with the longest reply it may have in
// 4-byte units past the first 32 bytes, and whether it is the core's own
// round trip, whose reply nobody takes.
struct X11Awaited {
    uint64_t sequence;
    uint32_t largestUnits;
    bool own;
};

// A reply taken whole, or the error that came instead.
struct X11Reply {
    uint64_t sequence;
    bool refused;
    std::vector<unsigned char> bytes;
};

struct X11Core {
    // The server has ended the connection or sent what it should not: from
    // then on nothing is queued or taken in.
    bool lost;
    // The longest request the server takes, in bytes: 0 until its setup
    // has been read, when only the setup request may go.
    size_t largestRequest;
    // The number of the last request queued, of the last one a packet told
    // of, and of the last round trip of the core's own.
    uint64_t lastRequest, lastAnswered, ownRoundTrip;
    // The size of the last request queued.
    size_t lastRequestSize;
    std::deque<X11Awaited> awaited;
    // Bytes to write, the first written of them already.
    std::vector<unsigned char> output;
    size_t written;
    // Whether the setup's reply, the first packet, has come; the packet
    // being read, its whole size and what it is; what is left to count off
    // of a packet of no use.
    bool setUp;
    std::vector<unsigned char> partial;
    uint64_t packetSize;
    bool answering, keeping;
    uint64_t skipping;
    std::deque<X11Reply> replies;
    std::deque<X11Packet> events;
};

// A fresh connection with the setup request to write; its reply is the one
// of sequence number 0.
void StartCore(X11Core* core, const std::vector<unsigned char>& setupRequest);
// Requests may go once the setup is read, up to its longest.
void AcceptSetup(X11Core* core, size_t largestRequest);
// False from then on.
bool LoseCore(X11Core* core);

// Queues a request, its length filled in, and gives its sequence number;
// 0 when it is refused: the connection lost, longer than the server's
// longest, or so many requests unanswered that the server's numbers would
// no longer tell them apart (the caller takes packets in and asks again).
uint64_t QueueRequest(X11Core* core, const X11Request& request);
// Takes back the request while it is the last one queued, none of it has
// been written and no reply awaits it; false when it cannot be.
bool WithdrawRequest(X11Core* core, uint64_t sequence);
// Whether a request can be queued now.
bool HasRoomForRequest(const X11Core& core);

// Frames what the server sent; false when the connection is lost.
bool TakeIn(X11Core* core, const unsigned char* bytes, size_t size);
// The reply to a request (the setup's: 0), or the error that refused it,
// once it has come; false until then.
bool TakeReply(X11Core* core, uint64_t sequence, X11Reply* reply);
// The oldest kept event or error not answering a request; false for none.
bool TakeEvent(X11Core* core, X11Packet* event);

// What waits to be written, and the count of it the socket took.
size_t UnwrittenSize(const X11Core& core);
const unsigned char* UnwrittenBytes(const X11Core& core);
void MarkWritten(X11Core* core, size_t count);
