// PLATFORM: everything but Windows.
// The socket's reads and writes: whatever it is ready for, taken and given
// without waiting, and each wait one poll of the socket against a deadline
// that nothing the server sends moves. No write raises SIGPIPE.
// LIMITATIONS: a loss is only found while the program reads or writes; a
// server that takes none of the bytes waiting for it within 10 seconds is
// taken as lost.
// DEPENDENCIES: x11_core.cpp; POSIX sockets, poll and the monotonic clock.
#include "platform/x11/x11_transport.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

static const int kWaitMilliseconds = 10 * 1000;
// The most read at once.
static const size_t kReadBytes = 64 * 1024;

static int64_t Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int64_t DeadlineFromNow()
{
    return Now() + kWaitMilliseconds;
}

int MillisecondsLeft(int64_t deadline)
{
    return (int)std::max<int64_t>(deadline - Now(), 0);
}

bool AwaitSocket(int socket, short events, int64_t deadline)
{
    for (;;) {
        struct pollfd watched = {socket, events, 0};
        int ready = poll(&watched, 1, MillisecondsLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool ExchangeWithoutWaiting(X11Link* link)
{
    X11Core* c = &link->core;
    unsigned char bytes[kReadBytes];
    ssize_t count = c->lost ? 0 : recv(link->socket, bytes, sizeof bytes, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR) ||
        (count > 0 && !TakeIn(c, bytes, (size_t)count)))
        return LoseCore(c);
    size_t unwritten = UnwrittenSize(*c);
    count = unwritten == 0 ? 0 : send(link->socket, UnwrittenBytes(*c), unwritten, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0 && errno != EAGAIN && errno != EINTR)
        return LoseCore(c);
    int64_t now = Now();
    if (unwritten == 0 || count > 0 || link->lastWrite == 0)
        link->lastWrite = now;
    else if (now - link->lastWrite >= kWaitMilliseconds)
        return LoseCore(c);
    MarkWritten(c, (size_t)std::max<ssize_t>(count, 0));
    return true;
}

// Reads and writes what comes until done() or the deadline, which is looked
// at on every round: a server that never stops sending does not hold it.
template <typename Done>
static bool ExchangeUntil(X11Link* link, int64_t deadline, Done done)
{
    for (;;) {
        if (!ExchangeWithoutWaiting(link))
            return false;
        if (done())
            return true;
        short events = (short)(POLLIN | (UnwrittenSize(link->core) > 0 ? POLLOUT : 0));
        if (MillisecondsLeft(deadline) == 0 || !AwaitSocket(link->socket, events, deadline))
            return LoseCore(&link->core);
    }
}

bool AwaitReply(X11Link* link, uint64_t sequence, int64_t deadline, std::vector<unsigned char>* reply)
{
    X11Reply answer = {};
    if (!ExchangeUntil(link, deadline, [&] { return TakeReply(&link->core, sequence, &answer); }))
        return false;
    reply->swap(answer.bytes);
    return !answer.refused || LoseCore(&link->core);
}

bool RoundTrip(X11Link* link, int64_t deadline)
{
    std::vector<unsigned char> reply;
    uint64_t sequence = 0;
    return Send(link, EncodeGetInputFocus(), &sequence) && AwaitReply(link, sequence, deadline, &reply);
}

bool Send(X11Link* link, const X11Request& request, uint64_t* sequence)
{
    X11Core* c = &link->core;
    // Only a flood of requests the server has not answered yet waits here.
    if (!HasRoomForRequest(*c) && !ExchangeUntil(link, DeadlineFromNow(), [c] { return HasRoomForRequest(*c); }))
        return false;
    *sequence = QueueRequest(c, request);
    return *sequence != 0 || LoseCore(c);
}

bool Send(X11Link* link, const X11Request& request)
{
    uint64_t sequence;
    return Send(link, request, &sequence);
}

void CloseLink(X11Link* link)
{
    if (link->socket >= 0)
        close(link->socket);
    link->socket = -1;
}
