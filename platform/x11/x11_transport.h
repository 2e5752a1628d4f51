// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The one layer of the backend that touches the system: the display that
// DISPLAY names, the authority file's cookie, the socket and its connect,
// and the writes and reads that move the core's bytes, each wait a poll
// with a deadline of the monotonic clock. Nothing here prints or ends the
// process.
// LIMITATIONS: see x11_connect.cpp and x11_transport.cpp.
// DEPENDENCIES: x11_core.cpp (the connection's rules), x11_protocol.cpp
// (the setup).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/x11/x11_core.h"

// What DISPLAY names: [protocol/][host]:number[.screen].
struct DisplayName {
    std::string protocol, host;
    int number, screen;
};
bool ParseDisplayName(const char* text, DisplayName* name);

// The authority file's address families: an IPv4 and an IPv6 address, this
// host, and any host.
static const int kAuthorityInternet = 0, kAuthorityInternet6 = 6, kAuthorityLocal = 256, kAuthorityWild = 65535;
// One record of the authority file: its family, then four fields, each a
// big-endian 16-bit length and as many bytes.
struct AuthorityRecord {
    int family;
    std::string address, display, method, data;
};
// The next record; false at the end of the file or in a record cut short.
bool ReadAuthorityRecord(FILE* file, AuthorityRecord* record);
// Whether the record is a MIT-MAGIC-COOKIE-1 for this display as the server
// sees this client (a family and an address, see x11_connect.cpp).
bool IsCookieFor(const AuthorityRecord& record, int peerFamily, const std::string& peer, int displayNumber);

// Milliseconds of the monotonic clock; a deadline is one such moment, the
// usual one 10 seconds away, about as long as a Windows program waits for
// its display.
int64_t DeadlineFromNow();
int MillisecondsLeft(int64_t deadline);
// Whether the socket is ready for events (of poll) before the deadline.
bool AwaitSocket(int socket, short events, int64_t deadline);

struct X11Link {
    // -1 until a socket is open.
    int socket;
    X11Core core;
    // When the socket last took bytes, or had none to take.
    int64_t lastWrite;
};

// The connection to the display named by DISPLAY, set up within the
// deadline; false when it cannot be reached, refuses the run or gives a
// setup the backend cannot use (see DecodeSetup).
bool ConnectLink(X11Link* link, uint32_t idsNeeded, int64_t deadline, X11Screen* screen);
// Takes in and writes out what the socket is ready for, without waiting;
// false once the connection is lost, also when the server has taken none of
// the bytes waiting for it for 10 seconds.
bool ExchangeWithoutWaiting(X11Link* link);
// The reply to a queued request within the deadline; false when it does
// not come in time or comes as an error (the connection is lost then).
bool AwaitReply(X11Link* link, uint64_t sequence, int64_t deadline, std::vector<unsigned char>* reply);
// A round trip within the deadline: every request before it taken and answered.
bool RoundTrip(X11Link* link, int64_t deadline);
// Queues a request, after a wait within the usual deadline when too many
// are unanswered; false when it is refused (the connection is lost then).
bool Send(X11Link* link, const X11Request& request);
bool Send(X11Link* link, const X11Request& request, uint64_t* sequence);
// The socket closed, when one was opened.
void CloseLink(X11Link* link);
